// The fmsadmin personality: credentials on every call, a stopped server, opening
// encrypted files, closing with clients connected, removing, and backup/clone naming.
#include <gtest/gtest.h>

#include <filesystem>

#include "fmp12_file.h"
#include "sim_world_fixture.h"

namespace quarn::sim {
namespace {
namespace fs = std::filesystem;

// Paths are relative to the folder, so their first part is the backup folder's name. The iteration
// order is unspecified, so callers index the result only when it holds one file. A missing folder
// throws.
std::vector<fs::path> files_below(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) found.push_back(fs::relative(entry.path(), folder));
  }
  return found;
}

TEST(SimFmsadmin, FailuresPrintTheErrorNumberAndExitNonZero) {
  testing::SimWorld sim;
  sim.seed_file("Sales.fmp12", true);
  struct Case {
    std::vector<std::string> words;
    std::string password;
    std::string output;
    int status;
  };
  // The exit status is the error number modulo 256, as a process status keeps eight bits: 802 - 3
  // * 256 = 34 and 10001 - 39 * 256 = 17, while 9 stays 9. The printed text carries the full
  // number.
  const std::vector<Case> cases = {
      {{"STATUS", "FILE", "Sales.fmp12"}, "wrong", "Error: 9 (Access denied)\n", 9},
      {{"list", "files"}, "", "Error: 9 (Access denied)\n", 9},
      {{"STATUS", "FILE", "Missing.fmp12"},
       testing::kAdminPassword,
       "Error: 802 (Unable to open file)\n",
       34},
      {{"FROB"}, testing::kAdminPassword, "Error: 10001 (Invalid parameter)\n", 17},
      // Only documented options: no fmsadmin knows -e.
      {{"backup", "Sales.fmp12", "-d", "filelinux:/tmp/b/", "-e"},
       testing::kAdminPassword,
       "Error: 10001 (Invalid parameter)\n",
       17},
      {{"close", "--frob", "Sales.fmp12"},
       testing::kAdminPassword,
       "Error: 10001 (Invalid parameter)\n",
       17},
  };
  for (const Case& c : cases) {
    // The helper appends the administrator's name and the given password, so the first two cases
    // fail on the password and not on missing options.
    const auto run = sim.fmsadmin(c.words, c.password);
    EXPECT_EQ(run.output, c.output) << c.words[0];
    EXPECT_EQ(run.status, c.status) << c.words[0];
  }
}

TEST(SimFmsadmin, AStoppedServerFailsEveryCall) {
  testing::SimWorld sim;
  sim.seed_file("Sales.fmp12", true);
  sim.control("POST", "faults/server", {{"running", false}});
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"list", "files"}, {"STATUS", "FILE", "Sales.fmp12"}}) {
    // The credentials are right and the file is open, so the stopped server is what makes these
    // calls fail.
    const auto run = sim.fmsadmin(words);
    EXPECT_EQ(run.output, "Error: 10502 (Host unreachable)\n");
    EXPECT_NE(run.status, 0);
  }
  // Starting the server again in the same world shows that the failure came from its state and
  // that nothing lasting was broken.
  sim.control("POST", "faults/server", {{"running", true}});
  EXPECT_EQ(sim.fmsadmin({"list", "files"}).status, 0);
}

TEST(SimFmsadmin, EncryptedFileOpensOnlyWithItsKey) {
  testing::SimWorld sim;
  sim.seed_file("Vault.fmp12", false, {{"ear_key", "k3y"}});
  // The -y answers the confirmation in advance, which leaves the missing key as the reason for the
  // failure.
  const auto without = sim.fmsadmin({"open", "Vault.fmp12", "-y"});
  EXPECT_NE(without.status, 0);
  EXPECT_NE(
      without.output.find("Fail to open encrypted database. The correct password must be supplied"),
      std::string::npos);
  // The two refused attempts must leave the file closed and usable, since the right key opens it
  // straight afterwards.
  EXPECT_NE(sim.fmsadmin({"open", "Vault.fmp12", "--key", "wrong", "-y"}).status, 0);
  const auto with = sim.fmsadmin({"open", "Vault.fmp12", "--key", "k3y", "-y"});
  EXPECT_EQ(with.status, 0);
  EXPECT_EQ(with.output, "File Opened: Vault.fmp12\n");
  EXPECT_NE(sim.fmsadmin({"STATUS", "FILE", "Vault.fmp12"}).output.find("Normal"),
            std::string::npos);
}

TEST(SimFmsadmin, ClientsKeepAFileClosingUntilForced) {
  testing::SimWorld sim;
  sim.seed_file("Sales.fmp12", true);
  // The two clients do not leave by themselves during the test, so the file stays in Closing until
  // the second close adds -f.
  sim.control("POST", "faults/clients", {{"file", "Sales.fmp12"}, {"count", 2}});
  EXPECT_EQ(sim.fmsadmin({"close", "Sales.fmp12", "-y"}).output, "File Closing: Sales.fmp12\n");
  EXPECT_NE(sim.fmsadmin({"STATUS", "FILE", "Sales.fmp12"}).output.find("Closing"),
            std::string::npos);
  EXPECT_EQ(sim.fmsadmin({"close", "Sales.fmp12", "-y", "-f"}).output,
            "File Closed: Sales.fmp12\n");
  EXPECT_NE(sim.fmsadmin({"STATUS", "FILE", "Sales.fmp12"}).output.find("Closed"),
            std::string::npos);
}

TEST(SimFmsadmin, CloseAndRemoveAskWithoutYes) {
  testing::SimWorld sim;
  sim.seed_file("Sales.fmp12", true);
  // The helper passes an empty input stream, so the question meets the end of input, which counts
  // as a refusal.
  EXPECT_NE(sim.fmsadmin({"close", "Sales.fmp12"}).status, 0);         // no answer on stdin
  EXPECT_NE(sim.fmsadmin({"REMOVE", "Sales.fmp12", "-y"}).status, 0);  // still open
  // Removing needs a closed file, and -y does not replace that step, as the line above shows.
  ASSERT_EQ(sim.fmsadmin({"close", "Sales.fmp12", "-y"}).status, 0);
  EXPECT_EQ(sim.fmsadmin({"REMOVE", "Sales.fmp12", "-y"}).output, "File Removed: Sales.fmp12\n");
  EXPECT_FALSE(fs::exists(sim.world().databases() / "Sales.fmp12"));
  // 34 is the status of error 802, the same answer as for a file that was never there.
  EXPECT_EQ(sim.fmsadmin({"STATUS", "FILE", "Sales.fmp12"}).status, 34);
}

TEST(SimFmsadmin, BackupAndCloneNaming) {
  testing::SimWorld sim;
  sim.seed_file("Sales Data.fmp12", true);
  // Separate folders keep the plain backup and the clones apart, so the counts below do not mix.
  const fs::path plain = sim.root() / "plain", clone = sim.root() / "clone";
  ASSERT_EQ(sim.fmsadmin({"backup", "-x", "-k", "1", "Sales Data.fmp12", "-d",
                          "filelinux:" + plain.string() + "/"})
                .status,
            0);
  auto found = files_below(plain);
  // Must hold before found[0] is read; ASSERT ends the test here if the backup wrote nothing.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].filename(), "Sales Data.fmp12");
  // The first part of the relative path is the folder made for this backup; its name goes on after
  // the prefix, so only the prefix is compared.
  EXPECT_EQ(found[0].begin()->string().rfind("Backup_", 0), 0u);
  ASSERT_EQ(sim.fmsadmin({"backup", "-x", "-k", "1", "Sales Data.fmp12", "-d",
                          "filelinux:" + clone.string() + "/", "-n"})
                .status,
            0);
  found = files_below(clone);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].filename(), "Sales Data Clone.fmp12");
  EXPECT_EQ(std::distance(found[0].begin(), found[0].end()), 3);  // Backup_*/Cloned_by_FMS_*/file
  // The found path is relative and has to be joined to its folder again before reading.
  const Json cloned = read_fmp12(clone / found[0]);
  EXPECT_TRUE(cloned["clone"].get<bool>());
  // A clone marked as opened is refused by the migration, so making one must leave the mark unset.
  EXPECT_FALSE(cloned["opened"].get<bool>());
  // The clone keeps the table Main but none of its records.
  EXPECT_EQ(cloned["records"]["Main"], 0);
  // The long form, whose case does not matter.
  ASSERT_EQ(sim.fmsadmin({"backup", "--Verify", "Sales Data.fmp12", "--DEST",
                          "filelinux:" + clone.string() + "/", "--clone"})
                .status,
            0);
  // This command has no -k, so the earlier clone stays. Two files also mean that the second backup
  // got a path of its own instead of overwriting the first.
  EXPECT_EQ(files_below(clone).size(), 2u);
  // -k 1 keeps one backup folder.
  ASSERT_EQ(sim.fmsadmin({"backup", "-k", "1", "Sales Data.fmp12", "-d",
                          "filelinux:" + plain.string() + "/"})
                .status,
            0);
  EXPECT_EQ(files_below(plain).size(), 1u);
}

TEST(SimFmsadmin, BackupRefusesAClosedFileAndAPathWithoutSlash) {
  testing::SimWorld sim;
  sim.seed_file("Sales.fmp12", false);
  // The path ends in a slash here, so the closed file is the reason for the refusal.
  EXPECT_NE(
      sim.fmsadmin({"backup", "Sales.fmp12", "-d", "filelinux:" + sim.root().string() + "/b/"})
          .status,
      0);
  // With the file open, the missing slash is the one thing left that can be wrong in the next
  // call.
  sim.fmsadmin({"open", "Sales.fmp12", "-y"});
  EXPECT_NE(sim.fmsadmin({"backup", "Sales.fmp12", "-d", "filelinux:" + sim.root().string() + "/b"})
                .status,
            0);
}

// The fmsadmin program has the server carry out a backup, as the server's account writes
// its files; everything else it does itself.
TEST(SimFmsadmin, TheProgramHandsBackupsToTheServer) {
  testing::SimWorld sim;
  sim.seed_file("Sales.fmp12", true);
  std::vector<std::vector<std::string>> handed;
  // Stands in for the server: it records what it receives and answers with a text and a status
  // that can be recognised, so the test sees that both are passed through unchanged.
  const ServerCommand server = [&](const std::vector<std::string>& arguments, std::ostream& out) {
    handed.push_back(arguments);
    out << "from the server\n";
    return 3;
  };
  // The password is not the administrator's, yet the call reaches the server: the program hands a
  // backup over without checking the credentials itself. The upper-case command word is recognised
  // too.
  const std::vector<std::string> backup = {"BACKUP", "Sales.fmp12", "-d", "filelinux:/tmp/b/",
                                           "-u",     "admin",       "-p", "x"};
  std::ostringstream out;
  std::istringstream in;
  EXPECT_EQ(run_fmsadmin_tool(sim.world(), backup, out, in, server), 3);
  EXPECT_EQ(out.str(), "from the server\n");
  std::ostringstream status_out;
  const std::vector<std::string> status = {"STATUS",        "FILE", "Sales.fmp12",          "-u",
                                           testing::kAdmin, "-p",   testing::kAdminPassword};
  // Called directly instead of through the helper, which knows nothing of the server callback, so
  // the credentials are written out in the arguments.
  EXPECT_EQ(run_fmsadmin_tool(sim.world(), status, status_out, in, server), 0);
  EXPECT_NE(status_out.str().find("Sales.fmp12"), std::string::npos);
  // Still one entry after the STATUS call, and with the words exactly as given, credentials
  // included.
  EXPECT_EQ(handed, std::vector<std::vector<std::string>>{backup});
}

TEST(SimFmsadmin, ListFilesShowsOpenFilesAsFileMakerPaths) {
  testing::SimWorld sim;
  sim.seed_file("Open.fmp12", true);
  sim.seed_file("Shut.fmp12", false);
  const auto run = sim.fmsadmin({"list", "files"});
  // Comparing the whole output also proves that the closed file is left out. The path is the full
  // one on disk with the prefix in front.
  EXPECT_EQ(run.output, "filelinux:" + (sim.world().databases() / "Open.fmp12").string() + "\n");
}

}  // namespace
}  // namespace quarn::sim
