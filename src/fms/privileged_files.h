// Files that FileMaker Server owns are moved, copied, deleted and re-owned through `sudo -n`
// and four scripts installed in <QUARN_HOME>/sudo_utils, which the service account may
// run without a password (-n: sudo fails rather than wait for one). The scripts hand their
// work to quarn-file-helper, which confines itself to FileMaker Server's data folders, the
// handler's data folders and its own temporary folders.
//
// Also makes the private temporary folders that backups and clones are taken into.
// Stateless; any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "process/command_runner.h"

namespace quarn::fms {

// `make_temp_dir`: a new folder directly under /tmp, readable and writable by the service
// account only, named by 10 random letters or digits and a unique suffix. Throws
// quarn::Error when it cannot be made.
std::filesystem::path make_temp_dir();

// Whether `path` names a folder, not a link, of make_temp_dir's making: directly under /tmp
// and named as it names them. A path read back from a file the service account writes is
// removed only then.
bool is_made_temp_dir(const std::filesystem::path& path);

// Removes a temporary folder, with everything in it, when the work in it ends, whether it
// succeeded or not: backups, clones and XML exports are as large as the file and must not
// stay in /tmp. FileMaker Server may have left folders of its own there that the service
// account cannot remove; that is written to the log and fails nothing.
class TemporaryFolderRemoval {
 public:
  explicit TemporaryFolderRemoval(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~TemporaryFolderRemoval();
  const std::filesystem::path& path() const { return folder_; }
  TemporaryFolderRemoval(const TemporaryFolderRemoval&) = delete;
  TemporaryFolderRemoval& operator=(const TemporaryFolderRemoval&) = delete;

 private:
  std::filesystem::path folder_;
};

// How long one privileged script may run before it is stopped and counts as failed: a copy
// of a hosted file of many GiB onto a slow disk takes minutes to hours, and a script that
// hangs (a stalled network volume) must not hold a backup or a release forever.
inline constexpr std::chrono::milliseconds kPrivilegedTimeLimit = std::chrono::hours(6);

class PrivilegedFiles {
 public:
  // `sudo_utils_folder`: the folder holding the four scripts. `time_limit`: see above.
  PrivilegedFiles(process::CommandRunner& runner, std::filesystem::path sudo_utils_folder,
                  std::chrono::milliseconds time_limit = kPrivilegedTimeLimit);

  // True when the script succeeded and the file is gone. Never throws.
  bool delete_with_sudo(const std::filesystem::path& path);

  // True when the script succeeded, `source` is gone and `target` is a file (an earlier
  // file at `target` is replaced). Never throws.
  bool move_with_sudo(const std::filesystem::path& source, const std::filesystem::path& target);

  // True when the script succeeded and both `source` and `target` are files. Never throws.
  bool copy_with_sudo(const std::filesystem::path& source, const std::filesystem::path& target);

  // Gives the file the owner, group and permissions FileMaker Server needs to host it.
  // The script's result is not checked; throws quarn::Error only when sudo cannot start.
  // Every script runs within the time limit; one stopped by it has failed.
  void set_fmserver_fmsadmin_permissions(const std::filesystem::path& path);

 private:
  // Runs a script through sudo and logs the command and its output. Nothing on failure.
  std::optional<process::CommandResult> run_script(std::string_view script,
                                                   const process::Command& arguments);
  // sudo -n, the script's absolute path, the arguments.
  process::Command sudo_command(std::string_view script, const process::Command& arguments) const;
  // Runs a sudo command within the time limit.
  process::CommandResult run_sudo(const process::Command& command);

  process::CommandRunner& runner_;
  std::filesystem::path sudo_utils_folder_;
  std::chrono::milliseconds time_limit_;
};

}  // namespace quarn::fms
