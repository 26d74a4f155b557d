/*
 * Runs commits, branches and releases of a database file end to end against fakes, checking files
 * on disk, requests sent and activity lines written. VersionFlowsTest builds each flow from
 * ModuleFields, a fake HTTP client and a SimulatedHost that really copies and moves files inside a
 * temporary folder, while fmsadmin answers come from a scripted runner. A test first makes the
 * engine, then queues replies, then runs one flow and inspects what was left behind. Tests that
 * loop over cases reset the shared fakes and files each round, so one case cannot leak into the
 * next.
 */
#include "dev/version_flows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/errors.h"
#include "support/error_text.h"
#include "support/fake_command_runner.h"
#include "unit/engine/engine_test_fixture.h"

namespace quarn::dev {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The path contains spaces, yet it stays one word because a process::Command is a list of words
// rather than a shell line.
const std::string kFmsadmin = "/opt/FileMaker/FileMaker Server/Database Server/bin/fmsadmin";
const std::string kCommitRecords =
    std::string(testing::kEngineBase) + "/layouts/ModuleCommit/records";
// The 55 has to match the FMS_ID that serve_branch() returns from the find, since the flow builds
// this address from that id.
const std::string kBranchedRecord =
    std::string(testing::kEngineBase) + "/layouts/@Files/records/55";
// The local server by the name its certificate is made out to.
const std::string kLocalHost = "dev.quarn.test";
const std::string kAdminAuth = "https://" + kLocalHost + "/fmi/admin/api/v2/user/auth";

// Gives a header line plus one row, for example "7 Invoices.fmp12 0 1MB Closed fmapp No". The
// status sits in the fifth column, after the file name, client count and size.
std::string status_output(const std::string& file, std::string_view status) {
  return "ID File Clients Size Status Enabled Extended Privileges Encrypted\n"
         "7 " +
         file + " 0 1MB " + std::string(status) + " fmapp No\n";
}

// The host's side of the commands the flows run: the four privileged scripts as root runs
// them, and `fmsadmin backup` as FileMaker Server writes its backup into the folder it is
// given. Every other command (fmsadmin's status, open and close) is answered by the
// scripted runner.
class SimulatedHost final : public process::CommandRunner {
 public:
  explicit SimulatedHost(testing::FakeCommandRunner& scripted) : scripted_(scripted) {}

  // Routes by the words of the command. Scripts and backups are carried out here and never reach
  // the scripted runner, so they need no queued reply and do not show up in runner_.runs().
  process::CommandResult run_command(const process::Command& command,
                                     const process::RunOptions& options = {}) override {
    if (command.front() == "sudo") return run_script(command);
    // write_backup() reads up to word 11, so the size check has to come first. A shorter backup
    // command falls through to the scripted runner.
    if (command.size() > 11 && command[1] == "backup") return write_backup(command);
    return scripted_.run_command(command, options);
  }
  // Background commands get no simulation, so even a sudo or backup command arriving this way is
  // answered by the scripted runner.
  std::string run_command_backgrounded(const process::Command& command,
                                       const process::RunOptions& options = {}) override {
    return scripted_.run_command_backgrounded(command, options);
  }

  std::vector<std::string> scripts;  // "{script} {arguments}" of each run
  std::string failing_script;        // a script that fails without doing anything

 private:
  // Word 2 is the script's path and the words from 3 on are its arguments. Only the file name is
  // logged, so a copy becomes "cp_with_sudo.sh <from> <to>" wherever the scripts are installed.
  process::CommandResult run_script(const process::Command& command) {
    const std::string script = fs::path(command[2]).filename().string();
    std::string line = script;
    for (size_t at = 3; at < command.size(); ++at) line += " " + command[at];
    // Logged before the failure check, so a script that is made to fail still appears in the list.
    scripts.push_back(line);
    // Returns before any file is touched, which leaves the disk as it would be if the script had
    // been refused.
    if (script == failing_script) return {"refused", 1};
    if (script == "cp_with_sudo.sh")
      fs::copy_file(command[3], command[4], fs::copy_options::overwrite_existing);
    // Scripts other than the copy and the move, such as set_fmsadmin_ownership.sh, succeed without
    // any effect, so tests check them through the log alone.
    if (script == "mv_with_sudo.sh") fs::rename(command[3], command[4]);
    return {"", 0};
  }
  // Relies on word 9 being the file and word 11 the target folder with its "filelinux:" prefix.
  // The target folder must already exist, because opening the stream does not create it.
  process::CommandResult write_backup(const process::Command& command) {
    const bool clone = command.back() == "-n";
    const std::string& file = command[9];
    const std::string folder = command[11].substr(std::string("filelinux:").size());
    // The 6 is the length of ".fmp12", so a clone of "Invoices.fmp12" is written as "Invoices
    // Clone.fmp12".
    const std::string name = clone ? file.substr(0, file.size() - 6) + " Clone.fmp12" : file;
    // The text differs from the "invoices" that the fixture puts in the hosted file, so a test can
    // tell a server backup from a plain file copy.
    std::ofstream(fs::path(folder) / name) << "backup of " << file;
    return {"Backup complete", 0};
  }

  testing::FakeCommandRunner& scripted_;
};

// Gives each test a temporary server with one hosted file, Invoices.fmp12, and an empty commits
// folder. Helpers queue the replies a flow needs and read back what it did.
class VersionFlowsTest : public testing::EngineFixture {
 protected:
  // The path members declared further down are already initialised when this body runs, so
  // databases_ and commits_ can be used here.
  VersionFlowsTest() {
    settings_.fmsadmin_path = kFmsadmin;
    settings_.os = os_settings_for("Linux");
    // commits_ and hosted_ spell out the same "quarn" and "fms" folders on their own, so a change
    // to either home must be made there as well.
    settings_.os.quarn_home = (folder_.path() / "quarn").string();
    settings_.os.filemaker_home = (folder_.path() / "fms").string();
    folder_.write(databases_ / "Invoices.fmp12", "invoices");
    fs::create_directories(commits_);
  }

  // Each call builds a new bundle around the same fixture members, so everything a flow does can
  // be observed through http_ and host_. The last element is a sink that drops its text.
  services::Common services() {
    return {settings_, http_, host_, clock_, [](std::string_view) {}};
  }
  // Replaces two things a flow would otherwise take from the machine. Temporary folders are made
  // inside folder_ and numbered tmp-1, tmp-2 and so on, and any group name resolves to the test
  // process's own group, so no special group has to exist.
  BackupSeams seams() {
    return {[this] {
              const fs::path temp = folder_.path() / ("tmp-" + std::to_string(++temp_folders_));
              fs::create_directory(temp);
              return temp;
            },
            [](const std::string&) { return std::optional<unsigned>(::getegid()); }};
  }
  // Describes Invoices.fmp12 on branch "feature" with id B-9 and module id M-2. Tests change
  // single fields afterwards to reach an edge case.
  ModuleFields module_fields(const std::string& operation, versioning::CommitFields commit = {}) {
    // Activity lines name the server "localhost", while Admin API requests go to kLocalHost, the
    // last argument of the ServerManager. That is why the replies are registered under kAdminAuth.
    fms::ServerFields server{"admin", "pw", "localhost"};
    server.server_id = 4;
    ModuleFields fields{operation, fms::ServerManager(
                                       http_, server, [](std::string_view) {}, kLocalHost)};
    // The full and short hash are filled in together, and only when no full hash was given. A
    // caller that sets commit_hash therefore keeps its own pair, even if the short one is unset,
    // and a short hash given alone is overwritten.
    if (!commit.commit_hash) {
      commit.commit_hash = "3f9a1c00-0000-4000-8000-000000000000";
      commit.commit_hash_short = "3f9a1c";
    }
    fields.commit.emplace(commit);
    fields.file_name = "Invoices.fmp12";
    fields.module_name = "Invoices.fmp12";
    fields.file_path = file_path_;
    fields.branch_name = "feature";
    fields.branch_id = "B-9";
    fields.module_id = "M-2";
    return fields;
  }
  // The manager and the flow each get their own services() bundle, but both work on the same
  // fakes.
  VersionFlows flows(const ModuleFields& fields) {
    return VersionFlows(ModuleManager(fields, services()), services(), seams());
  }

  // Replies are registered for these exact words in this order, so a flow that passes an extra
  // option such as --key needs a reply of its own.
  process::Command fmsadmin(std::initializer_list<std::string> words) {
    process::Command command{kFmsadmin};
    command.insert(command.end(), words);
    return command;
  }
  // fmsadmin reports `file` with these statuses, one per check, the last repeated.
  void hosted(const std::string& file, std::initializer_list<std::string_view> statuses) {
    for (const std::string_view status : statuses) {
      runner_.reply(fmsadmin({"STATUS", "FILE", "-u", "admin", "-p", "pw", file}),
                    {status_output(file, status), 0});
    }
  }
  // Matches only an open without an encryption key. It leaves the reported status alone, so a test
  // must also queue a later "Normal" with hosted().
  void opens(const std::string& file) {
    runner_.reply(fmsadmin({"open", "-u", "admin", "-p", "pw", file, "-y"}), {"File Opened", 0});
  }
  // The engine and the Admin API for a branch whose file the engine finds as record 55.
  void serve_branch(int link_status = 200) {
    http_.reply_for(kCommitRecords, 200);
    http_.reply_for(kAdminAuth, {200, R"({"response": {"token": "adm-t"},
                                          "messages": [{"code": "0", "text": "OK"}]})"});
    // Both the request and the script it runs have to succeed: the first "0" is the engine's
    // message code, scriptError the script's own result.
    http_.reply_for("M.Server.Refresh", 200, "0", "OK", {{"scriptError", "0"}});
    http_.reply_for("/layouts/@Files/_find", 200, "0", "OK",
                    {{"data", Json::array({{{"fieldData", {{"FMS_ID", "55"}}}}})}});
    // Any link_status other than 200 turns the link into a rejection with code 101, while the
    // earlier steps still succeed.
    http_.reply_for(kBranchedRecord, link_status, link_status == 200 ? "0" : "101",
                    link_status == 200 ? "OK" : "Record is missing");
    // Answers the request that ends the session. The token from the login reply is the last part
    // of its address.
    http_.reply_for(kAdminAuth + "/adm-t", {200, "{}"});
  }
  // Looks for a DELETE on the session's own address, which can only be formed by a flow that
  // received the token "adm-t".
  bool admin_session_closed() const {
    for (const auto& request : http_.requests()) {
      if (request.method == http::Method::kDelete && request.url == kAdminAuth + "/adm-t")
        return true;
    }
    return false;
  }
  // Compares the whole address, so requests to other layouts are left out. Rejected records count
  // too, because it looks at what was sent and not at the reply.
  std::vector<http::HttpRequest> commit_records() const {
    std::vector<http::HttpRequest> found;
    for (const auto& request : http_.requests())
      if (request.url == kCommitRecords) found.push_back(request);
    return found;
  }
  // The lines of an `fmsadmin backup` of Invoices.fmp12 to `target`.
  static std::vector<std::string> backup_lines(const std::string& target) {
    // The same seven lines appear for a version file and for a hosted branch copy; only the target
    // name differs.
    return {"INFO Making temporary version directory...",
            "INFO Setting permissions for temporary version directory...",
            "INFO Backing up Invoices.fmp12 to " + target + "...",
            "INFO Verifying backup...",
            "INFO Verifying version directories...",
            "INFO Moving file...",
            "INFO Verifying file permissions..."};
  }
  // Flattens the parts in order, so an expected log can mix single lines with whole backup_lines()
  // blocks.
  static std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  }

  // Relative to folder_, whereas commits_ and hosted_ are absolute. Members initialise in
  // declaration order, so this has to stay above hosted_, and hosted_ above file_path_.
  const fs::path databases_ = fs::path("fms") / "Data" / "Databases";
  const fs::path commits_ = folder_.path() / "quarn" / "commits";
  const fs::path hosted_ = folder_.path() / databases_;
  const std::string file_path_ = "filelinux:" + hosted_.string() + "/";
  // Lives in the fixture and not in the lambda of seams(), so numbers keep rising across several
  // flows in one test and no folder name is used twice.
  int temp_folders_ = 0;
  testing::FakeCommandRunner runner_;
  // Holds a reference to runner_, so runner_ must be declared first.
  SimulatedHost host_{runner_};
};

// A closed module is copied straight from disk, which the content "invoices" confirms; a server
// backup would have left "backup of Invoices.fmp12". The version file's name joins the module's
// stem, the branch and the short hash.
TEST_F(VersionFlowsTest, ACommitStoresTheVersionFileAndRecordsIt) {
  auto engine = make_engine();
  hosted("Invoices.fmp12", {"Closed"});
  http_.reply_for(kCommitRecords, 200);
  flows(module_fields("COMMIT_FILE", {.commit_message = "first"})).make_commit({}, *engine);

  EXPECT_EQ(testing::TempFolder::read(commits_ / "Invoices_feature_3f9a1c.fmp12"), "invoices");
  EXPECT_EQ(activity_lines(), (std::vector<std::string>{
                                  "INFO Committing Invoices.fmp12 on branch feature [3f9a1c]...",
                                  "INFO Copying Invoices.fmp12 to Invoices_feature_3f9a1c.fmp12...",
                                  "REPORT Created new version of Invoices.fmp12"}));
  ASSERT_EQ(commit_records().size(), 1u);
  const Json fields = testing::json_body(commit_records()[0])["fieldData"];
  EXPECT_EQ(fields["ModuleCommit::FK_Module"], "M-2");
  EXPECT_EQ(fields["ModuleCommit::HashShort"], "3f9a1c");
  EXPECT_EQ(fields["ModuleCommit::Message"], "first");
}

// make_commit() never throws in these cases: each failure ends as an activity line. Cases that
// fail in the copy or backup step write two lines, one from that step and one from the commit.
TEST_F(VersionFlowsTest, ACommitReportsItsFailureAndEndsNormally) {
  struct Case {
    std::string name;
    std::function<void(ModuleFields&)> arrange;
    std::vector<std::string> lines;
    size_t records;     // commit records sent to the engine
    bool version_file;  // the copy was made, and stays
  };
  const std::string opening = "INFO Committing Invoices.fmp12 on branch feature [3f9a1c]...";
  const std::string copying = "INFO Copying Invoices.fmp12 to Invoices_feature_3f9a1c.fmp12...";
  const std::vector<Case> cases = {
      {"record rejected",
       [this](ModuleFields&) {
         // The copy comes before the record, so a rejected record still leaves the version file in
         // place, and the line carries the HTTP status and the engine's code.
         hosted("Invoices.fmp12", {"Closed"});
         http_.reply_for(kCommitRecords, 500, "504", "Field is not valid");
       },
       {opening, copying,
        "ERROR Error commiting Invoices.fmp12: The engine did not record the version: "
        "Field is not valid [500] [504]"},
       1,
       true},
      {"copy failed",
       [this](ModuleFields&) {
         hosted("Invoices.fmp12", {"Closed"});
         host_.failing_script = "cp_with_sudo.sh";
       },
       {opening, copying,
        "ERROR Error backing up Invoices.fmp12: Could not copy Invoices.fmp12 to "
        "Invoices_feature_3f9a1c.fmp12",
        "ERROR Error commiting Invoices.fmp12: Could not copy Invoices.fmp12 to "
        "Invoices_feature_3f9a1c.fmp12"},
       0,
       false},
      {"encrypted closed module cloned without a key",
       [this](ModuleFields& fields) {
         // A clone needs the server to back the file up, so the closed module has to be opened
         // first, and that open is what fails here. Both hashes are given again because emplace
         // replaces the whole commit.
         fields.commit.emplace(versioning::CommitFields{
             .commit_hash = "3f9a1c00-1", .commit_hash_short = "3f9a1c", .backup_type = "Clone"});
         fields.encryption_key = "ear-k3y";  // never used by a commit
         hosted("Invoices.fmp12", {"Closed"});
         runner_.reply(
             fmsadmin({"open", "-u", "admin", "-p", "pw", "Invoices.fmp12", "-y"}),
             {"Fail to open encrypted database. The correct password must be supplied", 1});
       },
       {opening, "ERROR Error backing up Invoices.fmp12: No encryption key specified for module",
        "ERROR Error commiting Invoices.fmp12: No encryption key specified for module"},
       0,
       false},
      {"branch name with a separator",
       [](ModuleFields& fields) { fields.branch_name = "a/b"; },
       {"ERROR Error commiting Invoices.fmp12: branch.name must not contain \"/\" or \"\\\""},
       0,
       false},
      {"commit missing",
       [](ModuleFields& fields) { fields.commit.reset(); },
       {"ERROR Error commiting Invoices.fmp12: Missing required attribute(s): commit"},
       0,
       false},
  };
  // Statuses and failing_script outlast a round, so both are cleared. arrange runs after
  // module_fields() because it edits those fields.
  for (const Case& c : cases) {
    runner_.reset();
    host_.failing_script.clear();
    auto engine = make_engine();
    ModuleFields fields = module_fields("BRANCH_FILE");
    c.arrange(fields);
    EXPECT_NO_THROW(flows(fields).make_commit({}, *engine)) << c.name;
    EXPECT_EQ(activity_lines(), c.lines) << c.name;
    EXPECT_EQ(commit_records().size(), c.records) << c.name;
    EXPECT_EQ(fs::exists(commits_ / "Invoices_feature_3f9a1c.fmp12"), c.version_file) << c.name;
    // A version file left behind would make the next commit draw a new hash, and the expected
    // names with 3f9a1c would no longer match.
    fs::remove(commits_ / "Invoices_feature_3f9a1c.fmp12");
  }
}

// When the target name is taken, the commit draws a new hash before its first activity line, so
// the log, the file name and the engine record all carry the new one.
TEST_F(VersionFlowsTest, ACommitNeverOverwritesAnOlderVersionFile) {
  auto engine = make_engine();
  folder_.write(commits_ / "Invoices_feature_3f9a1c.fmp12", "older version");
  hosted("Invoices.fmp12", {"Closed"});
  http_.reply_for(kCommitRecords, 200);
  // Kept in a variable because the new hash can only be read back from the flow's own commit after
  // the run.
  VersionFlows commit = flows(module_fields("COMMIT_FILE"));
  commit.make_commit({}, *engine);

  EXPECT_EQ(testing::TempFolder::read(commits_ / "Invoices_feature_3f9a1c.fmp12"), "older version");
  const std::string short_hash = *commit.commit()->fields().commit_hash_short;
  ASSERT_NE(short_hash, "3f9a1c") << "a new hash is drawn";
  // The short hash is the first six characters of the full one, so the two must be redrawn
  // together.
  EXPECT_EQ(short_hash, commit.commit()->fields().commit_hash->substr(0, 6));
  const std::string version = "Invoices_feature_" + short_hash + ".fmp12";
  EXPECT_EQ(testing::TempFolder::read(commits_ / version), "invoices");
  EXPECT_EQ(activity_lines().front(),
            "INFO Committing Invoices.fmp12 on branch feature [" + short_hash + "]...");
  EXPECT_EQ(activity_lines().back(), "REPORT Created new version of Invoices.fmp12");
  ASSERT_EQ(commit_records().size(), 1u);
  EXPECT_EQ(testing::json_body(commit_records()[0])["fieldData"]["ModuleCommit::HashShort"],
            short_hash);
}

// An open module is backed up twice by the server, once as the version file and once as the hosted
// copy. The copy is then linked to its branch in the engine and opened last.
TEST_F(VersionFlowsTest, ABranchOfAnOpenModuleHostsAndOpensItsLinkedCopy) {
  auto engine = make_engine();
  hosted("Invoices.fmp12", {"Normal"});
  // The first check finds the copy closed, which triggers the open, and the second confirms that
  // it worked.
  hosted("Invoices_feature.fmp12", {"Closed", "Normal"});
  opens("Invoices_feature.fmp12");
  serve_branch();
  flows(module_fields("BRANCH_FILE")).branch({}, *engine);

  EXPECT_EQ(activity_lines(),
            joined({{"INFO Branching Invoices.fmp12 on branch feature...",
                     "INFO Committing Invoices.fmp12 on branch feature [3f9a1c]..."},
                    backup_lines("Invoices_feature_3f9a1c.fmp12"),
                    {"REPORT Created new version of Invoices.fmp12"},
                    backup_lines("Invoices_feature.fmp12"),
                    {"INFO Authenticating with dev server...",
                     "INFO Refreshing files on server localhost...",
                     "INFO Getting file id for Invoices_feature.fmp12...",
                     "INFO Linking file Invoices_feature.fmp12 to branch...",
                     "INFO Opening Invoices_feature.fmp12...", "REPORT Branched Invoices.fmp12"}}));
  EXPECT_TRUE(fs::exists(commits_ / "Invoices_feature_3f9a1c.fmp12"));
  // Shows that the hosted copy came out of a server backup and not from the "invoices" file on
  // disk.
  EXPECT_EQ(testing::TempFolder::read(hosted_ / "Invoices_feature.fmp12"),
            "backup of Invoices.fmp12");
  EXPECT_EQ(host_.scripts.back(),
            "set_fmsadmin_ownership.sh " + (hosted_ / "Invoices_feature.fmp12").string())
      << "the hosted copy belongs to the server";
  int links = 0;
  for (const auto& request : http_.requests()) {
    if (request.url != kBranchedRecord) continue;
    ++links;
    EXPECT_EQ(testing::json_body(request)["fieldData"],
              (Json{{"File::FK_Branch", "B-9"}, {"File::FK_Module", "M-2"}}));
  }
  // The loop's expectations would pass with no request at all, so the count proves that the link
  // was sent, and sent once.
  EXPECT_EQ(links, 1);
  EXPECT_TRUE(admin_session_closed());
}

TEST_F(VersionFlowsTest, ABranchOfAClosedModuleOpensItFirstAndLeavesItOpen) {
  auto engine = make_engine();
  // The commit copies the closed file; the branch then opens it (with its key) and has
  // FileMaker Server back it up.
  hosted("Invoices.fmp12", {"Closed", "Closed", "Closed", "Normal"});
  runner_.reply(
      fmsadmin({"open", "-u", "admin", "-p", "pw", "Invoices.fmp12", "--key", "ear-k3y", "-y"}),
      {"File Opened", 0});
  hosted("Invoices_feature.fmp12", {"Normal"});
  serve_branch();
  ModuleFields fields = module_fields("BRANCH_FILE");
  fields.encryption_key = "ear-k3y";
  flows(fields).branch({}, *engine);

  const auto lines = activity_lines();
  EXPECT_EQ(lines[2], "INFO Copying Invoices.fmp12 to Invoices_feature_3f9a1c.fmp12...");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.begin() + 11),
            backup_lines("Invoices_feature.fmp12"));
  EXPECT_EQ(lines.back(), "REPORT Branched Invoices.fmp12");
  int open_runs = 0;
  // Adds 1 for each command whose second word is "open". Backups and scripts do not pass through
  // runner_, so they are not in this list.
  for (const auto& run : runner_.runs()) open_runs += run.command[1] == "open";
  EXPECT_EQ(open_runs, 1) << "opened once, and the branched file was open already";
}

// Unlike make_commit(), branch() writes its error line and then throws an Error. By then the
// version file and the hosted copy exist, and neither is rolled back.
TEST_F(VersionFlowsTest, AFailedBranchReportsWhyAndEndsItsAdminSession) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> last_lines;
    bool session_held;  // an Admin API token was held, so its session is ended
  };
  // The line names the module's folder, prefix included, and not the module's file name.
  const std::string failed = "ERROR Error branching " + file_path_ + ": ";
  const std::vector<Case> cases = {
      {"too many Admin API sessions",
       [this] {
         http_.reply_for(kCommitRecords, 200);
         http_.reply_for(kAdminAuth, {400, R"({"response": {}, "messages":
                                              [{"code": "956", "text": "Too many sessions"}]})"});
       },
       {"INFO Authenticating with dev server...",
        "ERROR Maximum number of Admin API sessions exceeded", failed + "956 [Too many sessions]"},
       false},
      {"branched file not found in the engine",
       [this] {
         http_.reply_for(kCommitRecords, 200);
         http_.reply_for(kAdminAuth, {200, R"({"response": {"token": "adm-t"},
                                              "messages": [{"code": "0", "text": "OK"}]})"});
         http_.reply_for("M.Server.Refresh", 200, "0", "OK", {{"scriptError", "0"}});
         // The find succeeds but holds no record. The error text is empty in this case, so both
         // expected lines end right after the colon and space.
         http_.reply_for("/layouts/@Files/_find", 200, "0", "OK", {{"data", Json::array()}});
         http_.reply_for(kAdminAuth + "/adm-t", {200, "{}"});
       },
       {"INFO Getting file id for Invoices_feature.fmp12...",
        "ERROR Error getting file id for Invoices_feature.fmp12: ", failed},
       true},
      {"link rejected",
       [this] {
         // A rejected link does not stop the flow at once: the copy is still opened, and only then
         // is the error reported. With the status already "Normal", no open command is needed.
         hosted("Invoices_feature.fmp12", {"Normal"});
         serve_branch(500);
       },
       {"INFO Linking file Invoices_feature.fmp12 to branch...",
        "INFO Opening Invoices_feature.fmp12...",
        failed + "Could not link Invoices_feature.fmp12 to its branch: Record is missing [500] "
                 "[101]"},
       true},
  };
  for (const Case& c : cases) {
    runner_.reset();
    host_.scripts.clear();
    fs::remove_all(commits_);
    // Without this, the copy kept from the previous round would stop the next branch with "already
    // exists".
    fs::remove(hosted_ / "Invoices_feature.fmp12");
    auto engine = make_engine();
    hosted("Invoices.fmp12", {"Normal"});
    c.arrange();
    EXPECT_THROW(flows(module_fields("BRANCH_FILE")).branch({}, *engine), Error) << c.name;
    const auto lines = activity_lines();
    ASSERT_GE(lines.size(), c.last_lines.size()) << c.name;
    // Only the tail of the log is compared, since the commit and backup lines before it are the
    // same in each case.
    EXPECT_EQ(std::vector<std::string>(lines.end() - c.last_lines.size(), lines.end()),
              c.last_lines)
        << c.name;
    EXPECT_EQ(admin_session_closed(), c.session_held) << c.name;
    EXPECT_TRUE(fs::exists(commits_ / "Invoices_feature_3f9a1c.fmp12")) << c.name;
    EXPECT_TRUE(fs::exists(hosted_ / "Invoices_feature.fmp12")) << "the copy stays: " << c.name;
    // Also proves that the flow got as far as each case intends, because a step that was skipped
    // would leave its reply unused.
    http_.expect_all_replies_used();
  }
}

// These checks come before the commit and even before the "Branching" line, so the error is the
// only activity line and no command or script has run.
TEST_F(VersionFlowsTest, ABranchNeverOverwritesAHostedFile) {
  struct Case {
    std::string name;
    std::function<void(ModuleFields&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"branched file hosted already",
       [this](ModuleFields&) { folder_.write(databases_ / "Invoices_feature.fmp12", "live data"); },
       "Invoices_feature.fmp12 already exists"},
      {"module name without a stem", [](ModuleFields& fields) { fields.module_name = ".fmp12"; },
       "module.name must have a name before \".fmp12\""},
      {"empty branch name", [](ModuleFields& fields) { fields.branch_name = ""; },
       "branch.name must not be empty"},
  };
  for (const Case& c : cases) {
    auto engine = make_engine();
    ModuleFields fields = module_fields("BRANCH_FILE");
    c.arrange(fields);
    EXPECT_EQ(testing::error_text([&] { flows(fields).branch({}, *engine); }), c.error) << c.name;
    EXPECT_EQ(activity_lines(),
              std::vector<std::string>{"ERROR Error branching " + file_path_ + ": " + c.error})
        << c.name;
    EXPECT_TRUE(runner_.runs().empty() && host_.scripts.empty()) << "nothing ran: " << c.name;
  }
  // Checked after the loop, so the live file must have survived the later cases as well as its
  // own.
  EXPECT_EQ(testing::TempFolder::read(hosted_ / "Invoices_feature.fmp12"), "live data");
}

// Starts with a version file of branch "main" in the commits folder, which is the source of a
// release; the hosted Invoices.fmp12 is its target.
class ReleaseTest : public VersionFlowsTest {
 protected:
  ReleaseTest() { folder_.write(commits_ / "Invoices_main_3f9a1c.fmp12", "version 3f9a1c"); }

  // The source goes into file_path and file_name, the target into the commit's merge fields.
  // Giving commit_hash keeps module_fields() from filling in its default pair.
  ModuleFields release_fields(const std::string& target_folder) {
    ModuleFields fields = module_fields(
        "RELEASE_FILE",
        {.commit_hash = "77", .merge_filename = "Invoices.fmp12", .merge_filepath = target_folder});
    fields.file_path = commits_.string();
    fields.file_name = "Invoices_main_3f9a1c.fmp12";
    return fields;
  }
  // Queues only the reply to the command. Whether the file then counts as closed depends on the
  // statuses given to hosted().
  void closes(const std::string& file) {
    runner_.reply(fmsadmin({"close", "-u", "admin", "-p", "pw", file, "-y"}), {"File Closed", 0});
  }
};

TEST_F(ReleaseTest, AReleaseReplacesTheClosedTargetAndReopensIt) {
  // Runs once with a trailing separator on the target folder and once without; both must reach the
  // same file.
  for (const std::string& folder : {file_path_, "filelinux:" + hosted_.string()}) {
    runner_.reset();
    host_.scripts.clear();
    // The previous round replaced the target, so its old content is put back to make the
    // replacement visible again.
    folder_.write(databases_ / "Invoices.fmp12", "invoices");
    auto engine = make_engine();
    // One status per check: open before the close, closed after it, closed before the reopen and
    // open after it.
    hosted("Invoices.fmp12", {"Normal", "Closed", "Closed", "Normal"});
    closes("Invoices.fmp12");
    opens("Invoices.fmp12");
    flows(release_fields(folder)).release({}, *engine);

    EXPECT_EQ(activity_lines(),
              (std::vector<std::string>{
                  "INFO Releasing Invoices_main_3f9a1c.fmp12...", "INFO Closing Invoices.fmp12...",
                  "INFO Copying Invoices_main_3f9a1c.fmp12 to Invoices.fmp12...",
                  "INFO Opening Invoices.fmp12...", "REPORT Released Invoices_main_3f9a1c.fmp12"}))
        << folder;
    EXPECT_EQ(testing::TempFolder::read(hosted_ / "Invoices.fmp12"), "version 3f9a1c") << folder;
    // The version file is copied and not moved, so it can be released again.
    EXPECT_EQ(testing::TempFolder::read(commits_ / "Invoices_main_3f9a1c.fmp12"), "version 3f9a1c");
    EXPECT_EQ(host_.scripts.back(),
              "set_fmsadmin_ownership.sh " + (hosted_ / "Invoices.fmp12").string())
        << folder;
  }
}

// Both failures happen before the copy, so no script runs and the target keeps its old content.
TEST_F(ReleaseTest, AFailedReleaseLeavesTheTargetAsItWas) {
  struct Case {
    std::string name;
    std::string target_folder;
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"target stays open", file_path_,
       [this] {
         // The close command reports success, but the status stays "Normal". The flow goes by the
         // status and gives up instead of copying over an open file.
         hosted("Invoices.fmp12", {"Normal"});
         closes("Invoices.fmp12");
       },
       "Invoices.fmp12 could not be closed"},
      {"target folder climbs out", "filelinux:" + hosted_.string() + "/../../", [] {},
       "release.target.file.path must not contain a \"..\" folder"},
  };
  for (const Case& c : cases) {
    runner_.reset();
    auto engine = make_engine();
    c.arrange();
    EXPECT_EQ(
        testing::error_text([&] { flows(release_fields(c.target_folder)).release({}, *engine); }),
        c.error)
        << c.name;
    EXPECT_EQ(activity_lines().back(),
              "ERROR Error releasing Invoices_main_3f9a1c.fmp12: " + c.error)
        << c.name;
    EXPECT_EQ(testing::TempFolder::read(hosted_ / "Invoices.fmp12"), "invoices") << c.name;
    EXPECT_TRUE(host_.scripts.empty()) << "nothing copied: " << c.name;
  }
}

// Checks that the file prefix of each system is dropped along with at most one trailing separator.
TEST(ReleaseTargetFolder, OneTrailingSeparatorGoesOnlyWhenThere) {
  const OsSettings linux = os_settings_for("Linux");
  OsSettings windows = os_settings_for("Windows");
  OsSettings mac = os_settings_for("Darwin", "Macintosh HD");
  struct Case {
    std::string given;
    // A reference, so the three settings above have to outlive the table.
    const OsSettings& os;
    std::string folder;
  };
  // "/srv/targets//" loses one separator and keeps the other, while a bare "/" stays, as stripping
  // it would leave an empty path. On the Mac the volume name goes too, and on Windows a backslash
  // also counts as a separator.
  const Case cases[] = {
      {"filelinux:/srv/targets/", linux, "/srv/targets"},
      {"filelinux:/srv/targets", linux, "/srv/targets"},
      {"/srv/targets//", linux, "/srv/targets/"},
      {"filelinux:/", linux, "/"},
      {"filemac:/Macintosh HD/Users/dev/", mac, "/Users/dev"},
      {"filewin:/C:/Targets\\", windows, "/C:/Targets"},
  };
  for (const Case& c : cases) EXPECT_EQ(release_target_folder(c.given, c.os), c.folder) << c.given;
}

}  // namespace
}  // namespace quarn::dev
