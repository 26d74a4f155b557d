// Backups and clones of FileMaker files. A closed file is copied as it lies on disk; an
// open (hosted) file is backed up or cloned by FileMaker Server itself with
// `fmsadmin backup` into a private temporary folder, found there, and moved to its
// destination with FileMaker Server's ownership. A clone keeps the schema and no records.
//
// Each backup works in its own temporary folder, so backups may run on many threads at
// once. Everything passed in must outlive the object.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/activity_log.h"
#include "core/settings.h"
#include "fms/fmsadmin.h"
#include "fms/privileged_files.h"
#include "process/command_runner.h"

namespace quarn::fms {

// fmsadmin's documented option that makes `backup` write a clone.
inline constexpr std::string_view kDefaultCloneOption = "-n";
// The group FileMaker Server's account and the service account share.
inline constexpr std::string_view kServerGroup = "fmsadmin";

struct BackupSettings {
  std::string fmsadmin_path;
  std::string file_type;  // FileMaker path prefix: "filelinux:", "filemac:/Volume", ...
  // Limit of one `fmsadmin backup` run; a backup of a multi-gigabyte file takes minutes.
  std::chrono::milliseconds backup_timeout = std::chrono::hours(6);
  std::string clone_option = std::string(kDefaultCloneOption);
};

// The backup settings of the service's settings.
BackupSettings backup_settings_for(const Settings& settings);

// The group id of a group name, or nothing when the system has no such group.
using GroupLookup = std::function<std::optional<unsigned>(const std::string& group_name)>;

// The system's group database.
std::optional<unsigned> system_group_id(const std::string& group_name);

class Backups {
 public:
  using TempFolderMaker = std::function<std::filesystem::path()>;

  Backups(process::CommandRunner& runner, Fmsadmin& fmsadmin, PrivilegedFiles& files,
          BackupSettings settings, TempFolderMaker make_temp_folder = make_temp_dir,
          GroupLookup group_id = system_group_id);

  // `backup_fmp12`: leaves `backup_filename` in `backup_filepath` (a local folder, made
  // when missing). `filepath` is the FileMaker path of the source's folder, used for a
  // closed file without clone. Reports progress on `engine`; every failure writes
  // "Error backing up {filename}: {e}" there and throws quarn::Error with {e}.
  void backup_fmp12(const AdminCredentials& credentials, const std::string& filepath,
                    const std::string& filename, const std::filesystem::path& backup_filepath,
                    const std::string& backup_filename, ActivityLog& engine, bool clone = false,
                    const std::optional<std::string>& ear_key = std::nullopt);

  // `copy_file`: the privileged copy of `{filepath}/{filename}` (a FileMaker path or a
  // local folder) to `{backup_filepath}/{backup_filename}`. Throws quarn::Error "Could
  // not copy {filename} to {backup_filename}" when the copy fails.
  void copy_file(const std::string& filepath, const std::string& filename,
                 const std::filesystem::path& backup_filepath, const std::string& backup_filename,
                 ActivityLog& engine);

 private:
  void backup_hosted_file(const AdminCredentials& credentials, const std::string& filename,
                          const std::filesystem::path& backup_filepath,
                          const std::string& backup_filename, ActivityLog& engine, bool clone);
  void run_fmsadmin_backup(const AdminCredentials& credentials, const std::string& filename,
                           const std::filesystem::path& folder, const std::string& backup_filename,
                           ActivityLog& engine, bool clone);
  void share_with_server(const std::filesystem::path& folder);
  void move_into_place(const std::filesystem::path& found,
                       const std::filesystem::path& backup_filepath,
                       const std::string& backup_filename, ActivityLog& engine);

  process::CommandRunner& runner_;
  Fmsadmin& fmsadmin_;
  PrivilegedFiles& files_;
  BackupSettings settings_;
  TempFolderMaker make_temp_folder_;
  GroupLookup group_id_;
};

// The one file in `folder` (searched with its subfolders) whose name ends in
// "Clone.fmp12" (clone) or ".fmp12" (backup); names starting with "." are skipped.
// Throws quarn::Error "More than one file found in backup directory" for none or several.
std::filesystem::path find_backup_file(const std::filesystem::path& folder, bool clone);

// `filepath` with every occurrence of `file_type` removed: a FileMaker path made local.
std::string local_folder(std::string filepath, std::string_view file_type);

}  // namespace quarn::fms
