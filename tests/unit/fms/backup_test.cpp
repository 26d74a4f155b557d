/*
 * Exercises the backup of one hosted database file into a commits folder, with a scripted command
 * runner in place of fmsadmin and the sudo scripts. The file's status decides the path: a closed
 * file that need not be cloned is simply copied, while the others go through an fmsadmin backup
 * into a temporary folder and are then moved and given their ownership. The fake commands act on
 * real files, so the tests can check contents, group, mode and cleanup as well as the commands.
 * Failures are expected both as an Error and as the last activity line, and the temporary folder
 * must be gone afterwards.
 */
#include "fms/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/recording_activity_log.h"
#include "support/temp_folder.h"

namespace quarn::fms {
namespace {

using Line = testing::RecordingActivityLog::Line;
const std::string kFmsadmin = "/fms/bin/fmsadmin";
// The password also occurs in one of the fmsadmin error texts scripted below, which is how its
// masking in messages is tested.
const AdminCredentials kAdmin{"admin", "pw"};
const std::filesystem::path kScripts = "/opt/Quarn/sudo_utils";

// Gives the table that fmsadmin prints for one file, with the status in its fifth column. The code
// under test has to pick the status out of the row by itself.
std::string status_output(std::string_view status) {
  return "ID File Clients Size Status Enabled Extended Privileges Encrypted\n"
         "7 A.fmp12 0 1MB " +
         std::string(status) + " fmapp No\n";
}

// A backup run with the runner standing in for fmsadmin and the sudo scripts: they act on
// real files in a test folder.
class BackupTest : public ::testing::Test {
 protected:
  // Only the hosted folder is made here. The commits folder is left out, and the rename in
  // sudo_scripts_work fails without it, so the backup has to create it before it moves the file.
  BackupTest() {
    std::filesystem::create_directories(hosted_);
    folder_.write("hosted/A.fmp12", "hosted data");
  }

  process::Command status_command() {
    return {kFmsadmin, "STATUS", "FILE", "-u", "admin", "-p", "pw", "A.fmp12"};
  }
  process::Command backup_command(bool clone) {
    // The runner is scripted with whole commands, so the order of these arguments matters. The
    // destination needs the file type prefix and the closing slash.
    process::Command backup = {kFmsadmin, "backup",  "-x",    "-k",
                               "1",       "-u",      "admin", "-p",
                               "pw",      "A.fmp12", "-d",    "filelinux:" + temp_.string() + "/"};
    // The clone option has to stay last: the test of the clone setting replaces the final argument
    // to put its own option there.
    if (clone) backup.push_back("-n");
    return backup;
  }

  // fmsadmin backup writes the named files below the temporary folder, as the server does,
  // and notes the folder's group and mode as the server found them.
  void backup_writes(bool clone, std::vector<std::string> names,
                     process::CommandResult result = {"", 0}) {
    // The function runs later, when the backup command is issued, so the names and the result are
    // captured by value and not by reference.
    runner_.act(backup_command(clone), [this, names, result](const process::Command&) {
      // The folder is examined before anything is written and while the command runs. Setting the
      // group and mode after the backup would therefore not satisfy the test.
      struct stat folder {};
      ::stat(temp_.c_str(), &folder);
      // The mask 07777 keeps the set-group-id bit along with the permission bits; 0777 would lose
      // it.
      folder_seen_ = {folder.st_gid, folder.st_mode & 07777};
      // The files land one level down, in a dated folder, so the backup has to search below the
      // temporary folder. With no names given, not even that dated folder exists.
      for (const auto& name : names) folder_.write(temp_ / "2026-12-15_0900" / name, "backup data");
      return result;
    });
  }
  void sudo_scripts_work() {
    runner_.act({"sudo", "-n", (kScripts / "mv_with_sudo.sh").string(), found().string(),
                 target().string()},
                [this](const process::Command& command) {
                  // Positions 3 and 4 are the source and the target, after sudo, its -n and the
                  // script path.
                  std::filesystem::rename(command[3], command[4]);
                  return process::CommandResult{"", 0};
                });
    // The ownership script only answers with success here; no owner is really changed.
    runner_.reply(
        {"sudo", "-n", (kScripts / "set_fmsadmin_ownership.sh").string(), target().string()},
        {"", 0});
  }
  // This is the path of a clone, whose name gains the word Clone before the extension. A plain
  // backup keeps the name of the file.
  std::filesystem::path found() { return temp_ / "2026-12-15_0900" / "A Clone.fmp12"; }
  std::filesystem::path target() { return commits_ / "A_main_abc123.fmp12"; }

  void backup(bool clone, std::optional<std::string> key = std::nullopt) {
    backups_.backup_fmp12(kAdmin, "filelinux:" + hosted_.string() + "/", "A.fmp12", commits_,
                          "A_main_abc123.fmp12", activity_, clone, key);
  }
  // Returns the text of the Error, or "no error" if the backup went through, so that an unexpected
  // success shows up as a readable mismatch. Other exceptions are not caught.
  std::string failure(bool clone) {
    try {
      backup(clone);
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  }

  // Members are built in the order they are declared. The folder must come before the paths taken
  // from it, and the runner and clock before the objects that are handed them.
  testing::TempFolder folder_;
  const std::filesystem::path hosted_ = folder_.path() / "hosted";
  const std::filesystem::path commits_ = folder_.path() / "commits";
  const std::filesystem::path temp_ = folder_.path() / "tmpAbCdEfGhIj";
  int temp_folders_made_ = 0;
  std::pair<gid_t, mode_t> folder_seen_{0, 0};  // group and mode of the folder fmsadmin wrote to
  std::vector<std::string> groups_asked_;
  // An account without special rights can give its folder only to a group it belongs to, so the
  // process's own group plays the server's. An empty value stands for a group that does not exist.
  std::optional<unsigned> server_group_ = ::getegid();  // a group this test may give its folder
  testing::FakeCommandRunner runner_;
  testing::FakeClock clock_;
  testing::RecordingActivityLog activity_;
  Fmsadmin fmsadmin_{runner_, clock_, kFmsadmin};
  PrivilegedFiles files_{runner_, kScripts};
  Backups backups_{runner_,
                   fmsadmin_,
                   files_,
                   {kFmsadmin, "filelinux:", std::chrono::hours(1)},
                   [this] {
                     ++temp_folders_made_;
                     std::filesystem::create_directory(temp_);
                     // The folder starts out open to its owner alone, so the group access seen
                     // later can only come from the backup.
                     std::filesystem::permissions(temp_, std::filesystem::perms::owner_all);
                     return temp_;
                   },
                   [this](const std::string& name) {
                     groups_asked_.push_back(name);
                     // The member is read when the lookup happens, which lets a test change it
                     // after backups_ has been built.
                     return server_group_;
                   }};
};

TEST_F(BackupTest, AClosedFileIsOnlyCopied) {
  runner_.reply(status_command(), {status_output("Closed"), 0});
  const process::Command copy = {"sudo", "-n", (kScripts / "cp_with_sudo.sh").string(),
                                 (hosted_ / "A.fmp12").string(), target().string()};
  runner_.act(copy, [this](const process::Command& command) {
    // The real target folder may not exist yet on this path, and copy_file would fail without it.
    std::filesystem::create_directories(commits_);
    std::filesystem::copy_file(command[3], command[4]);
    return process::CommandResult{"", 0};
  });
  backup(false);
  EXPECT_EQ(activity_.lines(),
            (std::vector<Line>{{"INFO", "Copying A.fmp12 to A_main_abc123.fmp12...", false}}));
  EXPECT_EQ(temp_folders_made_, 0);
  EXPECT_EQ(runner_.runs().size(), 2u) << "a status read and the copy; no fmsadmin backup";
  // The text shows where the file came from: "hosted data" is the original, "backup data" would
  // have come from fmsadmin.
  EXPECT_EQ(testing::TempFolder::read(target()), "hosted data");
}

TEST_F(BackupTest, AFailedCopyFailsTheBackup) {
  runner_.reply(status_command(), {status_output("Closed"), 0});
  runner_.reply({"sudo", "-n", (kScripts / "cp_with_sudo.sh").string(),
                 (hosted_ / "A.fmp12").string(), target().string()},
                {"refused", 2});
  // The exit status 2 becomes a message naming the two files. The script's own output, "refused",
  // is not passed on.
  EXPECT_EQ(failure(false), "Could not copy A.fmp12 to A_main_abc123.fmp12");
  EXPECT_EQ(
      activity_.lines().back(),
      (Line{"ERROR", "Error backing up A.fmp12: Could not copy A.fmp12 to A_main_abc123.fmp12",
            false}));
}

TEST_F(BackupTest, AClosedFileIsOpenedThenCloned) {
  runner_.reply(status_command(), {status_output("Closed"), 0});  // the backup's own read
  runner_.reply(status_command(), {status_output("Closed"), 0});  // the open's first read
  // The open reads the status again until the file is in use as normal. The three answers are used
  // up in this order, so one read more or less would shift them.
  runner_.reply(status_command(), {status_output("Normal"), 0});
  const process::Command open = {kFmsadmin, "open",    "-u",    "admin", "-p",
                                 "pw",      "A.fmp12", "--key", "ear",   "-y"};
  runner_.reply(open, {"File Opened", 0});
  // Two files are written but only one counts: names starting with a dot must be skipped.
  // Otherwise this would end with the error for more than one file.
  backup_writes(true, {"A Clone.fmp12", ".hidden Clone.fmp12"});
  sudo_scripts_work();
  backup(true, "ear");
  EXPECT_EQ(
      activity_.lines(),
      (std::vector<Line>{{"INFO", "Making temporary version directory...", false},
                         {"INFO", "Setting permissions for temporary version directory...", false},
                         {"INFO", "Cloning A.fmp12 to A_main_abc123.fmp12...", false},
                         {"INFO", "Verifying clone...", false},
                         {"INFO", "Verifying version directories...", false},
                         {"INFO", "Moving file...", false},
                         {"INFO", "Verifying file permissions...", false}}));
  EXPECT_EQ(testing::TempFolder::read(target()), "backup data");
  EXPECT_FALSE(std::filesystem::exists(temp_)) << "the temporary folder is removed";
  bool timed = false;
  for (const auto& run : runner_.runs()) {  // one copy of the runs, iterated
    if (run.command == backup_command(true)) timed = run.options.timeout == std::chrono::hours(1);
  }
  EXPECT_TRUE(timed) << "the backup runs with its time limit";
  EXPECT_EQ(groups_asked_, std::vector<std::string>{"fmsadmin"});
  // Mode 02770 gives the owner and group full access and others none. Its set-group-id bit lets
  // files created inside take over the folder's group.
  EXPECT_EQ(folder_seen_,
            std::make_pair(static_cast<gid_t>(::getegid()), static_cast<mode_t>(02770)))
      << "the server writes into a folder of the shared group, closed to other accounts";
  // The list is held in a variable because begin and end must belong to the same container, and
  // separate calls of runs() could each give a copy.
  const auto runs = runner_.runs();
  EXPECT_EQ(
      std::count_if(runs.begin(), runs.end(), [&](const auto& run) { return run.command == open; }),
      1)
      << "the closed file was opened with its key";
}

TEST_F(BackupTest, FailuresAreReportedAndRaised) {
  struct Case {
    std::string status;
    std::vector<std::string> written;
    process::CommandResult backup_result;
    std::string expected;
  };
  // Each row gives the status read, the files written, the result of fmsadmin and the expected
  // message. An odd status is reported in lower case. A failed command passes its own output on,
  // with the password "pw" replaced by asterisks. The last two rows share a message although one
  // finds no file and the other two, since anything but exactly one file is refused.
  const Case cases[] = {
      {"Closing", {}, {"", 0}, "Unexpected status for A.fmp12: closing"},
      {"Normal", {}, {"Error: 802 (Unable to open file)", 1}, "Error: 802 (Unable to open file)"},
      {"Normal", {}, {"Command timed out", -1}, "Command timed out"},
      {"Normal",
       {},
       {"Error: 212 (Invalid user account or pw)", 1},
       "Error: 212 (Invalid user account or *********)"},
      {"Normal", {}, {"", 0}, "More than one file found in backup directory"},
      {"Normal", {"A.fmp12", "B.fmp12"}, {"", 0}, "More than one file found in backup directory"},
  };
  for (const Case& c : cases) {
    // Answers and log lines are dropped between passes, so each row sees only its own.
    runner_.reset();
    activity_.clear();
    runner_.reply(status_command(), {status_output(c.status), 0});
    backup_writes(false, c.written, c.backup_result);
    EXPECT_EQ(failure(false), c.expected) << c.status << " " << c.backup_result.output;
    const auto lines = activity_.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (Line{"ERROR", "Error backing up A.fmp12: " + c.expected, false}));
    // The timeout hint comes just before the final error line. The size is tested first because
    // with a single line the unsigned subtraction would wrap around.
    const bool timeout_line =
        lines.size() >= 2 &&
        lines[lines.size() - 2].details.find("Timeout (File too large") != std::string::npos;
    // Only the row with exit status -1, a command stopped by its time limit, may have the extra
    // line about a timeout.
    EXPECT_EQ(timeout_line, c.backup_result.exit_status == -1) << c.expected;
    EXPECT_FALSE(std::filesystem::exists(temp_))
        << "the temporary folder is removed after " << c.expected;
  }
  // Six rows but five folders: the status "Closing" is refused before a folder is asked for.
  EXPECT_EQ(temp_folders_made_, 5) << "no folder is made for an unexpected status";
}

TEST_F(BackupTest, ARefusedMoveFailsTheBackupAndLeavesNothingInTheTemporaryFolder) {
  runner_.reply(status_command(), {status_output("Normal"), 0});
  backup_writes(true, {"A Clone.fmp12"});
  runner_.reply(
      {"sudo", "-n", (kScripts / "mv_with_sudo.sh").string(), found().string(), target().string()},
      {"mv_with_sudo.sh: refused: outside the allowed folders", 2});
  const process::Command remove = {"sudo", "-n", (kScripts / "rm_with_sudo.sh").string(),
                                   found().string()};
  runner_.act(remove, [](const process::Command& command) {
    std::filesystem::remove(command[3]);
    return process::CommandResult{"", 0};
  });
  EXPECT_EQ(failure(true), "Could not move A Clone.fmp12 to " + target().string());
  // On a real server the file is the server's: the service account could not remove it.
  const auto runs = runner_.runs();
  EXPECT_EQ(std::count_if(runs.begin(), runs.end(),
                          [&](const auto& run) { return run.command == remove; }),
            1);
  EXPECT_EQ(activity_.lines().back(),
            (Line{"ERROR",
                  "Error backing up A.fmp12: Could not move A Clone.fmp12 to " + target().string(),
                  false}));
  EXPECT_FALSE(std::filesystem::exists(temp_));
  EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(BackupTest, WithoutTheServersGroupNothingIsBackedUp) {
  server_group_ = std::nullopt;
  runner_.reply(status_command(), {status_output("Normal"), 0});
  // The missing group must stop the backup before fmsadmin runs, because the server could not be
  // given access to the folder in any other way shown here.
  EXPECT_EQ(failure(true), "Group fmsadmin not found");
  for (const auto& run : runner_.runs()) EXPECT_NE(run.command, backup_command(true));
  EXPECT_FALSE(std::filesystem::exists(temp_));
}

TEST_F(BackupTest, TheCloneOptionIsASetting) {
  // A separate Backups object is needed, since the one in the fixture was built with the default
  // option.
  BackupSettings settings{kFmsadmin, "filelinux:", std::chrono::hours(1)};
  settings.clone_option = "--clone";
  Backups backups(
      runner_, fmsadmin_, files_, settings,
      [this] {
        std::filesystem::create_directory(temp_);
        return temp_;
      },
      [](const std::string&) { return std::optional<unsigned>(::getegid()); });
  runner_.reply(status_command(), {status_output("Normal"), 0});
  process::Command backup = backup_command(true);
  // Puts the configured option in place of -n. The runner answers for this exact command, so a
  // backup that still sent -n would not produce the file.
  backup.back() = "--clone";
  runner_.act(backup, [this](const process::Command&) {
    folder_.write(temp_ / "2026-12-15_0900" / "A Clone.fmp12", "backup data");
    return process::CommandResult{"", 0};
  });
  sudo_scripts_work();
  backups.backup_fmp12(kAdmin, "filelinux:" + hosted_.string() + "/", "A.fmp12", commits_,
                       "A_main_abc123.fmp12", activity_, true);
  EXPECT_EQ(testing::TempFolder::read(target()), "backup data");
}

TEST(BackupSettingsOf, TheServiceSettingsNameTheCloneOptionOrLeaveTheDefault) {
  Settings settings;
  settings.fmsadmin_path = "/fms/bin/fmsadmin";
  settings.os = os_settings_for("Linux");
  // With no option configured the default -n stands; the prefix "filelinux:" follows from the
  // Linux settings.
  EXPECT_EQ(backup_settings_for(settings).clone_option, "-n");
  EXPECT_EQ(backup_settings_for(settings).file_type, "filelinux:");
  settings.backup_clone_option = "--clone";
  EXPECT_EQ(backup_settings_for(settings).clone_option, "--clone");
}

TEST(BackupPaths, LocalFolderDropsThePrefix) {
  EXPECT_EQ(local_folder("filelinux:/opt/FileMaker/FileMaker Server/Data/Databases/", "filelinux:"),
            "/opt/FileMaker/FileMaker Server/Data/Databases/");
  // A path without the prefix comes back unchanged, so a folder that is already local can be
  // passed as well.
  EXPECT_EQ(local_folder("/already/local/", "filelinux:"), "/already/local/");
  // Here the prefix includes the volume name, so both are cut and the path begins at the slash
  // after it.
  EXPECT_EQ(local_folder("filemac:/Macintosh HD/Library/", "filemac:/Macintosh HD"), "/Library/");
}

}  // namespace
}  // namespace quarn::fms
