#include "prod/migration_worker.h"

#include "core/errors.h"
#include "core/logging.h"
#include "core/secret_mask.h"
#include "fms/hosted_file_status.h"
#include "migration_protocol/migration_status.h"
#include "migration_protocol/payload_rules.h"
#include "prod/migration_create.h"
#include "prod/migration_retention.h"
#include "prod/payload_checks.h"
#include "prod/state_file.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::string prod_file_name(const Json& state) {
  return migration_protocol::payload_text(state, {"prod", "file", "name"});
}

}  // namespace

std::optional<StepReply> busy_refusal(const MigrationFolder& folder,
                                      const std::optional<ActiveLock>& active) {
  if (!active) {
    return message_reply(kConflict, "Migration " + folder.id() +
                                        " is in progress; its files cannot be changed now.");
  }
  const int status = status_of(read_info_from_migration_json(folder)).value_or(0);
  if (status == migration_protocol::kMigrating || status == migration_protocol::kRunningScript) {
    return message_reply(
        kConflict, "Migration " + folder.id() + " is running; its files cannot be changed now.");
  }
  if (status ==
      migration_protocol::kCanceled) {  // no file is closed or moved for a run that will not come
    return message_reply(kConflict,
                         "Migration " + folder.id() + " was canceled; create it again to run it.");
  }
  // An ended migration's files are its outcome: the production path holds the file it put
  // there, and its folder what it kept. A step sent again must not move either.
  if (migration_protocol::is_failed(status) || migration_protocol::is_finished(status)) {
    return message_reply(kConflict, "Migration " + folder.id() + " has ended (status " +
                                        std::to_string(status) +
                                        "); create it again to run it again.");
  }
  return std::nullopt;
}

StepReply create_migration(const services::Common& services, const std::string& migration_id,
                           const Json& payload) {
  remove_expired_migrations(services.settings, services.clock);
  std::optional<MigrationFolder> folder;
  try {
    folder.emplace(services.settings, migration_id);
  } catch (const Error& e) {
    return message_reply(400, e.what());
  }
  try {
    create_migration_folder(*folder, payload, services.settings.os.file_type);
    return message_reply(201, "Migration created.");
  } catch (const std::exception& e) {
    return error_reply(400, e.what());
  }
}

MigrationWorker::MigrationWorker(const services::Common& services, MigrationFolder folder)
    : services_(services),
      folder_(std::move(folder)),
      fmsadmin_(services.runner, services.clock, services.settings.fmsadmin_path),
      privileged_(services.runner, services.settings.sudo_utils_folder()) {}

Json MigrationWorker::state() const { return read_info_from_migration_json(folder_); }

fms::AdminCredentials MigrationWorker::admin_credentials(const Json& state) const {
  return {migration_protocol::payload_text(state, {"prod", "server", "admin_account"}),
          migration_protocol::payload_text(state, {"prod", "server", "admin_password"})};
}

StepReply MigrationWorker::close_source() {
  try {
    const auto active = ActiveLock::try_take(folder_);
    if (auto refusal = busy_refusal(folder_, active)) return *refusal;
    const Json current = state();
    const fms::AdminCredentials admin = admin_credentials(current);
    const std::string name = prod_file_name(current);
    const int clients = fmsadmin_.check_fmp12_status(admin, name).clients;
    if (clients > 0) {
      return message_reply(500,
                           name + " is still in use by " + std::to_string(clients) + " client(s)");
    }
    fmsadmin_.close_fmp12(admin, name);
    if (fmsadmin_.check_fmp12_status(admin, name).status != fms::kStatusClosed) {
      return message_reply(500, name + " was not closed properly");
    }
    record_out_of_service(folder_, services_.clock);
    return message_reply(200, name + " was closed properly");
  } catch (const std::exception& e) {
    return error_reply(500, e.what());
  }
}

StepReply MigrationWorker::move_source() {
  const auto active = ActiveLock::try_take(folder_);
  if (auto refusal = busy_refusal(folder_, active)) return *refusal;
  const Json current = state();
  const std::string name = prod_file_name(current);
  const fs::path production = production_path(current, services_.settings.os.file_type);
  const fs::path copy = folder_.source_copy(name);
  logging::migration_log()->debug("DEBUG: Production file: {}", production.string());
  logging::migration_log()->debug("DEBUG: Source copy: {}", copy.string());
  const std::string moved = production.string() + " was moved to " + copy.string() + " properly";
  if (!stands_at(production)) return message_reply(200, moved);
  if (stands_at(copy)) {
    return message_reply(500, copy.string() +
                                  " already holds a copy of the production file; it is never "
                                  "replaced, so " +
                                  production.string() + " stays where it is.");
  }
  const std::string status = fmsadmin_.check_fmp12_status(admin_credentials(current), name).status;
  if (status != fms::kStatusClosed) {
    return message_reply(500, name + " is " + status + "; close it before it is moved.");
  }
  privileged_.move_with_sudo(production, copy);
  if (stands_at(production) || !stands_at(copy)) {
    return message_reply(500, production.string() + " was not moved properly");
  }
  record_source_copy(folder_, copy);
  return message_reply(200, moved);
}

StepReply MigrationWorker::move_target() {
  const auto active = ActiveLock::try_take(folder_);
  if (auto refusal = busy_refusal(folder_, active)) return *refusal;
  const Json current = state();
  const fs::path production = production_path(current, services_.settings.os.file_type);
  const fs::path target = folder_.target(prod_file_name(current));
  logging::migration_log()->debug("DEBUG: Migrated file: {}", target.string());
  logging::migration_log()->debug("DEBUG: Production file: {}", production.string());
  if (stands_at(production)) {
    return message_reply(kConflict, production.string() + " holds a file; " + target.string() +
                                        " is never moved over it.");
  }
  // Recorded before the move, as the run's own move is: a kill or recovery then knows that
  // the file at the production path is the migrated one and can give the previous back.
  record_target_moved(folder_, true);
  privileged_.move_with_sudo(target, production);
  if (plain_file_at(target) || !plain_file_at(production)) {
    if (plain_file_at(target)) record_target_moved(folder_, false);
    return message_reply(500, target.string() + " was not moved properly");
  }
  return message_reply(200, target.string() + " was moved to " + production.string() + " properly");
}

StepReply MigrationWorker::get_status(const StallRecovery& recover) {
  try {
    recover(folder_);
    return {200, mask_secret_members(state())};
  } catch (const std::exception& e) {
    return error_reply(400, e.what());
  }
}

}  // namespace quarn::prod
