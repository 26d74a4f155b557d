// FileMaker Server's file facilities as the version flows use them: fmsadmin, the
// privileged file helpers and backups, built from the service's settings and command
// runner, and the folders the flows put files in.
//
// Lives for one flow on one thread; not copied, as the backups hold the other two.
#pragma once

#include <filesystem>

#include "fms/backup.h"
#include "fms/fmsadmin.h"
#include "fms/privileged_files.h"
#include "services/services.h"

namespace quarn::dev {

// Where a backup is taken before it moves into place, and how the server's group is found:
// the system's own unless a test gives others.
struct BackupSeams {
  fms::Backups::TempFolderMaker make_temp_folder = fms::make_temp_dir;
  fms::GroupLookup group_id = fms::system_group_id;
};

struct ServerFiles {
  ServerFiles(const services::Common& services, const BackupSeams& seams);
  ServerFiles(const ServerFiles&) = delete;
  ServerFiles& operator=(const ServerFiles&) = delete;

  fms::Fmsadmin fmsadmin;
  fms::PrivilegedFiles privileged;
  fms::Backups backups;
};

// <QUARN_HOME>/commits: the version files.
std::filesystem::path commits_folder(const Settings& settings);

// Data/Databases under FileMaker Server's folder: the hosted files.
std::filesystem::path hosted_files_folder(const Settings& settings);

}  // namespace quarn::dev
