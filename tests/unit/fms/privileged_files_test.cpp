/*
 * Checks the file operations that run through sudo scripts and the making and recognising of
 * private temporary folders. The operations report success only when the script's exit status and
 * the files left on disk agree, so the cases vary both independently. Failures come back as false,
 * except when setting ownership, which raises an Error. The temporary folder tests work on the
 * real /tmp and remove what they made.
 */
#include "fms/privileged_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "support/fake_command_runner.h"
#include "support/temp_folder.h"

namespace quarn::fms {
namespace {

const std::filesystem::path kScripts = "/opt/Quarn/sudo_utils";

// The fake runs no script: each case lays out the files as the script would have left
// them and scripts its exit status, so the success tests are what is exercised.
class PrivilegedFilesTest : public ::testing::Test {
 protected:
  // Gives the path whether or not the file is written. It does not delete a file left by an
  // earlier pass, so the loops below clean up after themselves.
  std::filesystem::path file(const std::string& name, bool present) {
    const auto path = folder_.path() / name;
    if (present) folder_.write(name, "data");
    return path;
  }

  testing::TempFolder folder_;
  testing::FakeCommandRunner runner_;
  PrivilegedFiles files_{runner_, kScripts};
};

TEST_F(PrivilegedFilesTest, DeleteSucceedsOnlyWhenTheScriptDidAndTheFileIsGone) {
  struct Case {
    int exit_status;
    bool file_left;
    bool expected;
  };
  // Success needs both signs. Exit 0 with the file gone is true; exit 1 is false although the file
  // is gone, and exit 0 is false while the file is still there.
  for (const Case& c : {Case{0, false, true}, Case{1, false, false}, Case{0, true, false}}) {
    testing::FakeCommandRunner runner;
    PrivilegedFiles files(runner, kScripts);
    const auto path = file("victim.fmp12", c.file_left);
    runner.reply({"sudo", "-n", "/opt/Quarn/sudo_utils/rm_with_sudo.sh", path.string()},
                 {"", c.exit_status});
    EXPECT_EQ(files.delete_with_sudo(path), c.expected) << c.exit_status << " " << c.file_left;
    // Removing a path that is already gone is no error, so this serves the passes with and without
    // a file.
    std::filesystem::remove(path);
  }
}

TEST_F(PrivilegedFilesTest, MoveAndCopyCheckBothEnds) {
  struct Case {
    std::string operation;
    bool source_left, target_present;
    int exit_status;
    bool expected;
  };
  // A move needs exit 0, the source gone and the target present; a copy needs exit 0 and both
  // present. The third copy row has a target but no source and must fail, so a target alone does
  // not prove the copy.
  const Case cases[] = {
      {"move", false, true, 0, true},  // also when the target existed before: replaced
      {"move", true, true, 0, false},  {"move", false, false, 0, false},
      {"move", false, true, 2, false}, {"copy", true, true, 0, true},
      {"copy", true, false, 0, false}, {"copy", false, true, 0, false},
      {"copy", true, true, 1, false},
  };
  for (const Case& c : cases) {
    // A fresh runner for each pass keeps the answers of one case from serving the next, as the
    // paths repeat.
    testing::FakeCommandRunner runner;
    PrivilegedFiles files(runner, kScripts);
    const auto source = file("source.fmp12", c.source_left);
    const auto target = file("target.fmp12", c.target_present);
    const std::string script = c.operation == "move" ? "mv_with_sudo.sh" : "cp_with_sudo.sh";
    runner.reply({"sudo", "-n", (kScripts / script).string(), source.string(), target.string()},
                 {"", c.exit_status});
    const bool result = c.operation == "move" ? files.move_with_sudo(source, target)
                                              : files.copy_with_sudo(source, target);
    EXPECT_EQ(result, c.expected) << c.operation << " source_left=" << c.source_left
                                  << " target=" << c.target_present << " exit=" << c.exit_status;
    std::filesystem::remove(source);
    std::filesystem::remove(target);
  }
}

TEST_F(PrivilegedFilesTest, AFailureToStartSudoIsFalseExceptForOwnership) {
  const auto path = file("a.fmp12", false);
  runner_.fail_to_start({"sudo", "-n", "/opt/Quarn/sudo_utils/rm_with_sudo.sh", path.string()});
  EXPECT_FALSE(files_.delete_with_sudo(path));
  runner_.fail_to_start(
      {"sudo", "-n", "/opt/Quarn/sudo_utils/set_fmsadmin_ownership.sh", path.string()});
  // Here the failure to start must not pass quietly as a result, so it is raised.
  EXPECT_THROW(files_.set_fmserver_fmsadmin_permissions(path), Error);
}

TEST_F(PrivilegedFilesTest, EveryScriptRunsWithoutAPasswordPromptWithinTheTimeLimit) {
  testing::FakeCommandRunner runner;
  // A limit other than the default is passed, to show that it reaches both kinds of script.
  PrivilegedFiles files(runner, kScripts, std::chrono::minutes(5));
  const auto path = file("a.fmp12", false);
  const process::Command remove = {"sudo", "-n", "/opt/Quarn/sudo_utils/rm_with_sudo.sh",
                                   path.string()};
  const process::Command own = {"sudo", "-n", "/opt/Quarn/sudo_utils/set_fmsadmin_ownership.sh",
                                path.string()};
  runner.reply(remove, {"", 0});
  runner.reply(own, {"", 0});
  files.delete_with_sudo(path);
  files.set_fmserver_fmsadmin_permissions(path);
  const auto runs = runner.runs();
  ASSERT_EQ(runs.size(), 2u);
  for (const auto& run : runs)
    EXPECT_EQ(run.options.timeout, std::chrono::minutes(5)) << run.command[2];
  // The whole command is compared, including -n, which makes sudo fail at once instead of waiting
  // for a password that nobody can type.
  EXPECT_EQ(runs[0].command, remove);
  EXPECT_EQ(runs[1].command, own);
}

TEST_F(PrivilegedFilesTest, AScriptStoppedByTheTimeLimitHasFailed) {
  // Both files are present, as after a finished copy, so the exit status -1 is the only sign of
  // failure. A target cut short by the time limit could look just the same.
  const auto source = file("source.fmp12", true);
  const auto target = file("target.fmp12", true);
  runner_.reply(
      {"sudo", "-n", (kScripts / "cp_with_sudo.sh").string(), source.string(), target.string()},
      {process::kCommandTimedOut, -1});
  EXPECT_FALSE(files_.copy_with_sudo(source, target));
  EXPECT_EQ(runner_.runs().at(0).options.timeout, kPrivilegedTimeLimit)
      << "the default limit applies";
}

TEST(TempDir, PrivateUniqueFoldersDirectlyUnderTmp) {
  const auto first = make_temp_dir();
  const auto second = make_temp_dir();
  EXPECT_NE(first, second);
  for (const auto& folder : {first, second}) {
    EXPECT_EQ(folder.parent_path(), "/tmp");
    // The name has sixteen characters: ten letters or digits, then six more. is_made_temp_dir is
    // tested against folders of this kind below.
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("[A-Za-z0-9]{10}.{6}")))
        << folder;
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Access is for the owner alone, whatever the umask of the process would otherwise leave open.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::filesystem::remove(folder);
  }
}

// A path read back from a file the service account writes is removed only when it is a
// folder make_temp_dir made.
TEST(TempDir, OnlyAFolderOfItsMakingIsKnownAsOne) {
  const std::filesystem::path made = make_temp_dir();
  // This name has the right form, ten plus six characters, so only its place inside another folder
  // can rule it out.
  const std::filesystem::path inside = made / "Abcdefghij123456";
  std::filesystem::create_directory(inside);
  // Borrows a well-formed name directly under /tmp, then puts a symbolic link there that leads to
  // a genuine folder. The check has to look at the link itself and not follow it.
  const std::filesystem::path link = make_temp_dir();
  std::filesystem::remove(link);
  std::filesystem::create_directory_symlink(made, link);
  std::string pattern = "/tmp/not-made-XXXXXX";  // a folder, but not named as made ones
  // mkdtemp writes the final name into the same buffer, so the path below must be taken after this
  // call.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path not_named_so = pattern;
  EXPECT_TRUE(is_made_temp_dir(made));
  // Each path breaks the rule in its own way: a link, a nested folder, /tmp itself, a name one
  // character too long, the right name under /var/tmp, a relative name, and a folder whose name
  // has another form.
  for (const std::filesystem::path& other :
       {link, inside, made.parent_path(), std::filesystem::path(made.string() + "x"),
        std::filesystem::path("/var/tmp") / made.filename(), made.filename(), not_named_so}) {
    EXPECT_FALSE(is_made_temp_dir(other)) << other;
  }
  // Removing the link leaves its target alone. The genuine folder needs remove_all, as it still
  // holds the nested one.
  std::filesystem::remove(link);
  std::filesystem::remove(not_named_so);
  std::filesystem::remove_all(made);
}

}  // namespace
}  // namespace quarn::fms
