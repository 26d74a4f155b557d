/*
 * Runs one update request from the credential check to the start of the detached installer.
 * Credentials come first, then the OS type, so a request refused for either makes no update folder
 * and downloads nothing. After that the key is read, the folder made, and the installer fetched
 * and checked; the start comes last. A refused key or installer gives the client one fixed text
 * and puts the reason in the log, while quarn and file system errors that reach the top are
 * answered with their own text, the password masked.
 */
#include "update/start_update.h"

#include <spdlog/logger.h>

#include <filesystem>
#include <optional>

#include "core/control_characters.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/secret_mask.h"
#include "core/uuid.h"
#include "fms/fmsadmin.h"
#include "update/installer.h"
#include "update/installer_download.h"
#include "update/signing_key.h"
#include "update/update_folder.h"

namespace quarn::update {
namespace fs = std::filesystem;
namespace {

UpdateReply failed_download() { return {400, {{"error", kFailedDownload}}}; }

// The signing key's PEM text, or nothing (and the reason in the log) when none can be
// trusted: then no installer can be verified, so none is fetched.
std::optional<std::string> trusted_signing_key(const UpdateServices& services) {
  const Settings& settings = services.common.settings;
  if (!settings.update_url) {
    logging::module_utils_log()->error("Update refused: no quarn.update.url in info.json");
    return std::nullopt;
  }
  // The error is caught here and not left to update_quarn, whose handler would send the key's path
  // and state to the client.
  try {
    return read_signing_key(settings.update_public_key, services.key_owner);
  } catch (const Error& e) {
    logging::module_utils_log()->error("Update refused: {}", e.what());
    return std::nullopt;
  }
}

// The update's folder, new and private to the service account until the installer runs.
fs::path make_update_folder(const Settings& settings, const std::string& update_id) {
  fs::path folder = update_folder(settings, update_id);
  fs::create_directories(folder);
  // The mode create_directories gives depends on the process's umask, so it is set to exactly 0700
  // afterwards.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  return folder;
}

UpdateReply fetch_and_start(const UpdateServices& services, const Installer& installer,
                            const std::string& username, const std::string& password) {
  const std::optional<std::string> key = trusted_signing_key(services);
  const Settings& settings = services.common.settings;
  const std::string update_id = random_uuid_v4();
  const fs::path folder = make_update_folder(settings, update_id);
  if (!key) return failed_download();
  const fs::path target = folder / installer.saved_name;
  // The time is taken once, before the download, so the manifest's expiry is judged by this moment
  // and not by when the installer has arrived.
  const InstallerCheck check{
      *key,
      {installer.saved_name, settings.os.os_type, std::string(services.running_version),
       services.common.clock.wall_now()}};
  const std::optional<std::string> refusal = fetch_signed_installer(
      services.common.http, *settings.update_url + installer.url_path, check, target);
  if (refusal) {
    logging::module_utils_log()->error("Update {} refused: {}", update_id, *refusal);
    return failed_download();
  }
  // Reached only when the file at `target` has passed its checks. The credentials go on the
  // installer's command line, and the update's folder is its working directory.
  services.starter.start_detached(installer.command(target, username, password),
                                  {.cwd = folder, .output_file = std::nullopt});
  logging::module_utils_log()->info("Update {} started", update_id);
  // 202 says only that the installer was started, not that it succeeded; the id is the one the
  // update's folder was made from.
  return {202, {{"message", "Upgrade initiated"}, {"id", update_id}}};
}

}  // namespace

UpdateReply update_quarn(const UpdateServices& services, const std::string& username,
                         const std::string& password) {
  try {
    // A name from the request, on one log line whatever it holds.
    const std::string logged_name = escape_control_characters(username);
    logging::module_utils_log()->info("Checking credentials for {} for update", logged_name);
    const Settings& settings = services.common.settings;
    fms::Fmsadmin fmsadmin(services.common.runner, services.common.clock, settings.fmsadmin_path);
    if (!fmsadmin.fmsadmin_check_creds({username, password})) {
      return {400, {{"message", "Invalid credentials"}}};
    }
    logging::module_utils_log()->info("Credentials for {} are valid for update", logged_name);
    const std::optional<Installer> installer = installer_for(settings.os.os_type);
    if (!installer) return {400, {{"error", "OS type " + settings.os.os_type + " not recognized"}}};
    return fetch_and_start(services, *installer, username, password);
  } catch (const Error& e) {
    // The error text goes to the client, so a password that found its way into it is masked first.
    return {400, {{"error", mask_secret_values(e.what(), {password})}}};
  } catch (const fs::filesystem_error& e) {  // the update's folder could not be made
    return {400, {{"error", mask_secret_values(e.what(), {password})}}};
  }
}

}  // namespace quarn::update
