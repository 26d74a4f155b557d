// XML snapshots run for real: the simulated server clones the hosted file (fmsadmin
// backup through its running service), the simulator's developer tool exports it, its
// exploder writes the git folder, and real git records, compares and summarises it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fms/backup.h"
#include "process/posix_command_runner.h"
#include "snapshots/change_summary.h"
#include "snapshots/git_folder.h"
#include "snapshots/xml_snapshot.h"
#include "support/fake_clock.h"
#include "support/recording_activity_log.h"
#include "support/simulator_service.h"
#include "support/temp_folder.h"

namespace quarn::snapshots {
namespace {

using Json = nlohmann::ordered_json;
const fms::AdminCredentials kAdmin{"admin", "Adm1n-pw"};
const std::filesystem::path kSudoUtils = "/opt/Quarn/sudo_utils";
// The template an installation carries.
const std::filesystem::path kDiffTemplate =
    std::filesystem::path(QUARN_SOURCE_DIR) / "packaging/html_templates/diff.html";

// Runs every program for real but the privileged scripts, which move and re-own files as
// root on an installed host: here the move is a rename and the re-owning nothing.
class HostRunner final : public process::CommandRunner {
 public:
  process::CommandResult run_command(const process::Command& command,
                                     const process::RunOptions& options = {}) override {
    if (command.front() != "sudo") return real_.run_command(command, options);
    if (command[2] == (kSudoUtils / "mv_with_sudo.sh").string())
      std::filesystem::rename(command[3], command[4]);
    return {"", 0};
  }
  std::string run_command_backgrounded(const process::Command& command,
                                       const process::RunOptions& options = {}) override {
    return real_.run_command_backgrounded(command, options);
  }

 private:
  process::PosixCommandRunner real_;
};

class XmlSnapshotSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin_);
    for (const char* tool : {"fmsadmin", "FMDeveloperTool", "exploder"}) {
      std::filesystem::create_symlink(FMS_SIM_BINARY, bin_ / tool);  // the tool it is named
    }
    // Read by the simulator's tools and by git in the children; set before any thread.
    ::setenv("FMS_SIM_WORLD", service_.location().folder.c_str(), 1);
    // The service account's identity, as setup-host writes it into its home.
    ::setenv(
        "GIT_CONFIG_GLOBAL",
        folder_.write("gitconfig", "[user]\n\tname = Quarn handler\n\temail = quarn@localhost\n")
            .c_str(),
        1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    service_.control("seed/admin-account", {{"account", "admin"}, {"password", "Adm1n-pw"}});
    service_.control("seed/file",
                     {{"name", "Invoices.fmp12"},
                      {"open", true},
                      {"accounts", {{{"account", "admin"}, {"password", "Adm1n-pw"}}}},
                      {"scripts", {{{"name", "Start"}, {"steps", {"Go to Layout"}}}}}});
  }
  void TearDown() override {
    for (const char* name : {"FMS_SIM_WORLD", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM"})
      ::unsetenv(name);
  }

  void snapshot() { snapshots_.populate_git_folder_for_file(kAdmin, "Invoices.fmp12", activity_); }
  std::string git(const process::Command& command) {
    const process::CommandResult result = run_git(runner_, git_folder_, command);
    EXPECT_EQ(result.exit_status, 0) << result.output;
    return result.output;
  }
  void change_scripts(const Json& scripts) {
    service_.control("seed/file-scripts", {{"file", "Invoices.fmp12"}, {"scripts", scripts}});
  }

  testing::TempFolder folder_;
  testing::SimulatorService service_{folder_.path()};
  const std::filesystem::path bin_ = folder_.path() / "bin";
  const std::filesystem::path git_folder_ = folder_.path() / "commits" / "Invoices";
  std::vector<std::filesystem::path> temp_folders_;
  HostRunner runner_;
  testing::FakeClock clock_;
  testing::RecordingActivityLog activity_;
  fms::Fmsadmin fmsadmin_{runner_, clock_, (bin_ / "fmsadmin").string()};
  fms::PrivilegedFiles files_{runner_, kSudoUtils};
  fms::Backups backups_{runner_,
                        fmsadmin_,
                        files_,
                        {(bin_ / "fmsadmin").string(), "filelinux:"},
                        fms::make_temp_dir,
                        [](const std::string&) { return ::getegid(); }};
  XmlSnapshots snapshots_{runner_,
                          {folder_.path() / "commits", (bin_ / "FMDeveloperTool").string(),
                           (bin_ / "exploder").string()},
                          clone_with(backups_),
                          [this] { return temp_folders_.emplace_back(fms::make_temp_dir()); }};
};

TEST_F(XmlSnapshotSimTest, SnapshotsKeepTheDesignsHistory) {
  snapshot();
  EXPECT_EQ(testing::TempFolder::read(git_folder_ / ".gitignore"), "*.xml");
  EXPECT_EQ(git({"git", "log", "--format=%s|%an"}), "Initial commit|Quarn handler\n");
  EXPECT_NE(git({"git", "ls-files"}).find("scripts/Start.txt"), std::string::npos);
  EXPECT_EQ(git({"git", "ls-files", "*.xml"}), "");
  EXPECT_EQ(git_folder_summary(runner_, git_folder_), "{}");

  change_scripts({{{"name", "Start"}, {"steps", {"Go to Layout", "Show All Records"}}},
                  {{"name", "Print Invoice"}, {"steps", {"Print"}}}});
  snapshot();
  EXPECT_EQ(git({"git", "rev-list", "--count", "HEAD"}), "1\n") << "later snapshots record nothing";
  const std::string page = get_diff_html(runner_, git_folder_, kDiffTemplate);
  EXPECT_NE(page.find("Show All Records"), std::string::npos) << page;
  EXPECT_NE(page.find("Print Invoice"), std::string::npos) << "a new script";
  EXPECT_EQ(page.find(std::string(kDiffMarker)), std::string::npos);
  EXPECT_EQ(Json::parse(git_folder_summary(runner_, git_folder_)),
            Json({{"scripts", {{"changed", 1}, {"added", 1}, {"deleted", 0}, {"renamed", 0}}}}));

  for (const auto& temp : temp_folders_) EXPECT_FALSE(std::filesystem::exists(temp)) << temp;
  EXPECT_EQ(temp_folders_.size(), 2u);
}

TEST_F(XmlSnapshotSimTest, AFolderLeftWithoutItsFirstCommitIsRepaired) {
  // A first snapshot that failed after git init: a repository without commits.
  std::filesystem::create_directories(git_folder_);
  ASSERT_EQ(runner_.run_command({"git", "init", git_folder_.string()}).exit_status, 0);
  EXPECT_EQ(git_folder_summary(runner_, git_folder_),
            Json({{"error", "Git command failed"}}).dump(4));

  snapshot();
  EXPECT_EQ(git({"git", "log", "--format=%s"}), "Initial commit\n");
  EXPECT_EQ(git_folder_summary(runner_, git_folder_), "{}");
}

}  // namespace
}  // namespace quarn::snapshots
