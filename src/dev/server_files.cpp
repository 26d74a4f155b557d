/*
 * Builds the file tools of one flow from the shared services and works out the folders it uses.
 */
#include "dev/server_files.h"

namespace quarn::dev {

ServerFiles::ServerFiles(const services::Common& services, const BackupSeams& seams)
    : fmsadmin(services.runner, services.clock, services.settings.fmsadmin_path),
      privileged(services.runner, services.settings.sudo_utils_folder()),
      backups(services.runner, fmsadmin, privileged, fms::backup_settings_for(services.settings),
              seams.make_temp_folder, seams.group_id) {}

std::filesystem::path commits_folder(const Settings& settings) { return settings.commits_folder(); }

std::filesystem::path hosted_files_folder(const Settings& settings) {
  return settings.os.join(settings.os.filemaker_home, {"Data", "Databases"});
}

}  // namespace quarn::dev
