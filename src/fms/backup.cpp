/*
 * Makes a backup or clone in the way that suits the file's state. backup_fmp12 asks for the
 * status: a closed file that needs no clone goes to copy_file, and otherwise backup_hosted_file
 * runs fmsadmin into a temporary folder, finds the one file written there and moves it to its
 * destination. The steps throw on failure, and backup_fmp12 catches an Error from them, logs it
 * and throws its text on. The object's members are set by the constructor and not reassigned
 * afterwards.
 */
#include "fms/backup.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/error_text.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/secret_mask.h"

namespace quarn::fms {
namespace {

std::string timeout_text(const std::string& filename) {
  return "Error backing up " + filename +
         ": Timeout (File too large for the current version of Quarn). If this issue continues, "
         "the FMS Backup command might have crashed, and you need to restart the Database Server.";
}

}  // namespace

BackupSettings backup_settings_for(const Settings& settings) {
  BackupSettings backup{settings.fmsadmin_path, settings.os.file_type};
  if (settings.backup_clone_option) backup.clone_option = *settings.backup_clone_option;
  return backup;
}

std::optional<unsigned> system_group_id(const std::string& group_name) {
  // getgrnam_r puts the strings that `entry` points to in this buffer. Only the number is taken
  // out, so the buffer may go at return.
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  // A return of 0 with `found` still null means no such group; a failed lookup is answered the
  // same way.
  if (::getgrnam_r(group_name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      !found) {
    return std::nullopt;
  }
  return static_cast<unsigned>(found->gr_gid);
}

std::string local_folder(std::string filepath, std::string_view file_type) {
  // An empty text is found at every position and erasing it changes nothing, so the loop below
  // would never end.
  if (file_type.empty()) return filepath;
  // The search goes on from the same position, since the text behind the removed part has moved
  // there: "filelinux:/opt/data/" becomes "/opt/data/" when the prefix is "filelinux:".
  for (size_t at = filepath.find(file_type); at != std::string::npos;
       at = filepath.find(file_type, at)) {
    filepath.erase(at, file_type.size());
  }
  return filepath;
}

std::filesystem::path find_backup_file(const std::filesystem::path& folder, bool clone) {
  const std::string_view ending = clone ? "Clone.fmp12" : ".fmp12";
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // For a backup the ending ".fmp12" also fits a name such as "Sales Clone.fmp12", so such a
    // file counts towards the one allowed.
    if (!name.starts_with(".") && name.ends_with(ending) && entry.is_regular_file()) {
      found.push_back(entry.path());
    }
  }
  if (found.size() != 1) throw Error("More than one file found in backup directory");
  return found.front();
}

Backups::Backups(process::CommandRunner& runner, Fmsadmin& fmsadmin, PrivilegedFiles& files,
                 BackupSettings settings, TempFolderMaker make_temp_folder, GroupLookup group_id)
    : runner_(runner),
      fmsadmin_(fmsadmin),
      files_(files),
      settings_(std::move(settings)),
      make_temp_folder_(std::move(make_temp_folder)),
      group_id_(std::move(group_id)) {}

void Backups::backup_fmp12(const AdminCredentials& credentials, const std::string& filepath,
                           const std::string& filename,
                           const std::filesystem::path& backup_filepath,
                           const std::string& backup_filename, ActivityLog& engine, bool clone,
                           const std::optional<std::string>& ear_key) {
  std::string failure;
  try {
    // Inside the try, so a rejected name is logged like the other failures, and before the server
    // is asked anything.
    check_hosted_file_name(backup_filename);
    std::string status = fmsadmin_.check_fmp12_status(credentials, filename).status;
    if (status == kStatusClosed && !clone) {
      copy_file(filepath, filename, backup_filepath, backup_filename, engine);
      return;
    }
    // Only a clone gets here with a closed file. fmsadmin makes the clone from a hosted file, so
    // the file is opened first, with `ear_key` if given; the status is then set by hand to enter
    // the next branch without a second query.
    if (status == kStatusClosed) {
      fmsadmin_.open_fmp12(credentials, filename, ear_key);
      status = kStatusNormal;
    }
    if (status == kStatusNormal) {
      backup_hosted_file(credentials, filename, backup_filepath, backup_filename, engine, clone);
      return;
    }
    failure = "Unexpected status for " + filename + ": " + status;
  } catch (const Error& e) {
    failure = e.what();
  }
  engine.log("ERROR", "Error backing up " + filename + ": " + failure);
  throw Error(failure);
}

void Backups::backup_hosted_file(const AdminCredentials& credentials, const std::string& filename,
                                 const std::filesystem::path& backup_filepath,
                                 const std::string& backup_filename, ActivityLog& engine,
                                 bool clone) {
  engine.log("INFO", "Making temporary version directory...");
  // A backup is as large as the file: it must not stay in /tmp, whatever happens next.
  const TemporaryFolderRemoval temporary(make_temp_folder_());
  const std::filesystem::path& folder = temporary.path();
  engine.log("INFO", "Setting permissions for temporary version directory...");
  // Has to come before fmsadmin runs, because the server's account writes into this folder.
  share_with_server(folder);
  run_fmsadmin_backup(credentials, filename, folder, backup_filename, engine, clone);
  engine.log("INFO", clone ? "Verifying clone..." : "Verifying backup...");
  const std::filesystem::path found = find_backup_file(folder, clone);
  // The move has to finish while `temporary` lives, as its end removes the folder.
  move_into_place(found, backup_filepath, backup_filename, engine);
}

// FileMaker Server's own account writes the backup into the folder: it gets the group both
// accounts are in, and no other account may add, rename or replace entries while the
// server writes there. The set-group-id bit keeps the group on what the server makes.
void Backups::share_with_server(const std::filesystem::path& folder) {
  const std::string group(kServerGroup);
  const std::optional<unsigned> gid = group_id_(group);
  if (!gid) throw Error("Group " + group + " not found");
  // A uid of -1 leaves the owner as it is; only the group changes.
  if (::chown(folder.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(*gid)) != 0) {
    throw Error("Could not give " + folder.string() + " to group " + group + ": " +
                error_text(errno));
  }
  using std::filesystem::perms;
  // The mode becomes octal 2770: all rights for owner and group, none for others. The call
  // replaces the old bits, so any rights others had are gone.
  std::filesystem::permissions(folder, perms::owner_all | perms::group_all | perms::set_gid);
}

void Backups::run_fmsadmin_backup(const AdminCredentials& credentials, const std::string& filename,
                                  const std::filesystem::path& folder,
                                  const std::string& backup_filename, ActivityLog& engine,
                                  bool clone) {
  // The target is the path prefix, the folder and a closing slash: "filelinux:" and "/tmp/x" give
  // "filelinux:/tmp/x/".
  process::Command backup = {settings_.fmsadmin_path,
                             "backup",
                             "-x",
                             "-k",
                             "1",
                             "-u",
                             credentials.username,
                             "-p",
                             credentials.password,
                             filename,
                             "-d",
                             settings_.file_type + folder.string() + "/"};
  if (clone) backup.push_back(settings_.clone_option);
  engine.log("INFO",
             (clone ? "Cloning " : "Backing up ") + filename + " to " + backup_filename + "...");
  const process::CommandResult result =
      runner_.run_command(backup, {.timeout = settings_.backup_timeout, .cwd = std::nullopt});
  if (result.exit_status == 0) return;
  // An exit status of -1 is treated as the time limit running out. The hint is an extra line: the
  // throw below still happens, and backup_fmp12 logs its text as well.
  if (result.exit_status == -1) engine.log("ERROR", timeout_text(filename));
  // fmsadmin's own words, which could echo the password it was given.
  throw Error(mask_secret_values(result.output, {credentials.password}));
}

void Backups::move_into_place(const std::filesystem::path& found,
                              const std::filesystem::path& backup_filepath,
                              const std::string& backup_filename, ActivityLog& engine) {
  engine.log("INFO", "Verifying version directories...");
  std::filesystem::create_directories(backup_filepath);
  engine.log("INFO", "Moving file...");
  const std::filesystem::path target = backup_filepath / backup_filename;
  if (!files_.move_with_sudo(found, target)) {
    // The server's own file in the server's own folder: only root may remove it.
    files_.delete_with_sudo(found);
    throw Error("Could not move " + found.filename().string() + " to " + target.string());
  }
  engine.log("INFO", "Verifying file permissions...");
  files_.set_fmserver_fmsadmin_permissions(target);
}

void Backups::copy_file(const std::string& filepath, const std::string& filename,
                        const std::filesystem::path& backup_filepath,
                        const std::string& backup_filename, ActivityLog& engine) {
  // A local folder without the prefix passes through unchanged, so both kinds of path work.
  const std::filesystem::path folder = local_folder(filepath, settings_.file_type);
  engine.log("INFO", "Copying " + filename + " to " + backup_filename + "...");
  if (!files_.copy_with_sudo(folder / filename, backup_filepath / backup_filename)) {
    // Called directly, copy_file only throws; the "Error backing up" line comes from backup_fmp12.
    throw Error("Could not copy " + filename + " to " + backup_filename);
  }
}

}  // namespace quarn::fms
