/*
 * Carries out the single steps of a migration that another handler asks for: create it, close the
 * production file, move it into the migration folder, move the migrated file out, report the
 * status. The close and move steps take the folder's active lock and let busy_refusal judge lock
 * and status before they touch a file. They pass nothing to one another in memory: names, paths
 * and progress marks go through the state file, so the steps can come as separate requests. A move
 * counts as done once both paths have been looked at again.
 */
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

// As many close runs as `close_fmp12` makes by default, 2 s apart.
constexpr int kCloseAttempts = 3;

}  // namespace

// The lock is tested before the status is read, because another holder could change the state file
// between the read and its use. The caller keeps `active` and must hold on to it until its own
// work on the files is finished.
std::optional<StepReply> busy_refusal(const MigrationFolder& folder,
                                      const std::optional<ActiveLock>& active) {
  if (!active) {
    return message_reply(kConflict, "Migration " + folder.id() +
                                        " is in progress; its files cannot be changed now.");
  }
  // A migration without a recorded status counts as 0, which none of the refusals below apply to,
  // so its steps may go on.
  const int status = read_migration_state(folder).run.status.value_or(0);
  if (status == migration_protocol::kMigrating || status == migration_protocol::kRunningScript) {
    return message_reply(
        kConflict, "Migration " + folder.id() + " is running; its files cannot be changed now.");
  }
  // 73 also lies in the range of ended statuses, from 70 on, so it is picked out before the
  // general test in order to get its own text.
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

StepReply create_migration(const services::Common& services, MigrationFiles& files,
                           const std::string& migration_id, const Json& payload) {
  remove_expired_migrations(services.settings, files, services.clock);
  std::optional<MigrationFolder> folder;
  try {
    // A refused id goes out as `message`, before any folder is created. Failures of the second
    // block, where payload and folder are checked, go out as `error`, so the two kinds stay
    // distinguishable to the caller.
    folder.emplace(services.settings, migration_id, files);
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

MigrationWorker::MigrationWorker(MigrationServices& services, MigrationFolder folder)
    : services_(services), folder_(std::move(folder)) {}

StepReply MigrationWorker::close_source() {
  try {
    // `active` lives until the function returns, so one lock covers the client count, the close
    // and the record of it.
    const auto active = ActiveLock::try_take(folder_);
    if (auto refusal = busy_refusal(folder_, active)) return *refusal;
    const MigrationState current = read_migration_state(folder_);
    const fms::AdminCredentials admin = current.admin();
    const std::string name = current.prod_file_name();
    // Counted before the close, which is asked for without force. With 2 clients the reply is a
    // 500 naming "2 client(s)" and the file stays open.
    const int clients = services_.hosted.status(admin, name).clients;
    if (clients > 0) {
      return message_reply(500,
                           name + " is still in use by " + std::to_string(clients) + " client(s)");
    }
    services_.hosted.close(admin, name, kCloseAttempts, false);
    // The server's own status decides, not the result of the close call. The out-of-service time
    // is written after this test, so a file that stayed open is not recorded as out of service.
    if (services_.hosted.status(admin, name).status != fms::kStatusClosed) {
      return message_reply(500, name + " was not closed properly");
    }
    const int64_t now = epoch_seconds(services_.clock);
    change_migration_state(folder_, [now](RunRecord& run) { run.out_of_service(now); });
    return message_reply(200, name + " was closed properly");
  } catch (const std::exception& e) {
    return error_reply(500, e.what());
  }
}

StepReply MigrationWorker::move_source() {
  const auto active = ActiveLock::try_take(folder_);
  if (auto refusal = busy_refusal(folder_, active)) return *refusal;
  const MigrationState current = read_migration_state(folder_);
  const std::string name = current.prod_file_name();
  const fs::path production = current.production_path(services_.settings.os.file_type);
  const fs::path copy = folder_.source_copy(name);
  logging::migration_log()->debug("DEBUG: Production file: {}", production.string());
  logging::migration_log()->debug("DEBUG: Source copy: {}", copy.string());
  const std::string moved = production.string() + " was moved to " + copy.string() + " properly";
  // An empty production path is answered as success, so a request that is sent twice gets the same
  // 200. Nothing is moved or recorded on this way out.
  if (!stands_at(production)) return message_reply(200, moved);
  if (stands_at(copy)) {
    return message_reply(500, copy.string() +
                                  " already holds a copy of the production file; it is never "
                                  "replaced, so " +
                                  production.string() + " stays where it is.");
  }
  // The server is asked again here instead of trusting that close_source ran before: the file may
  // have been opened since, and moving an open database would take it away from under the server.
  const std::string status = services_.hosted.status(current.admin(), name).status;
  if (status != fms::kStatusClosed) {
    return message_reply(500, name + " is " + status + "; close it before it is moved.");
  }
  services_.moves.move(production, copy);
  // Both halves are needed: the first catches an original that is still there, the second a copy
  // that did not arrive. The copy is recorded after that, so the record describes a file that was
  // seen in the folder.
  if (stands_at(production) || !stands_at(copy)) {
    return message_reply(500, production.string() + " was not moved properly");
  }
  record_source_copy(folder_, copy);
  return message_reply(200, moved);
}

StepReply MigrationWorker::move_target() {
  const auto active = ActiveLock::try_take(folder_);
  if (auto refusal = busy_refusal(folder_, active)) return *refusal;
  const MigrationState current = read_migration_state(folder_);
  const fs::path production = current.production_path(services_.settings.os.file_type);
  const fs::path target = folder_.target(current.prod_file_name());
  logging::migration_log()->debug("DEBUG: Migrated file: {}", target.string());
  logging::migration_log()->debug("DEBUG: Production file: {}", production.string());
  if (stands_at(production)) {
    return message_reply(kConflict, production.string() + " holds a file; " + target.string() +
                                        " is never moved over it.");
  }
  // Recorded before the move, as the run's own move is: a kill or recovery then knows that
  // the file at the production path is the migrated one and can give the previous back.
  change_migration_state(folder_, [](RunRecord& run) { run.target_moved = true; });
  services_.moves.move(target, production);
  if (plain_file_at(target) || !plain_file_at(production)) {
    // The mark is taken back when the target is still a file in the folder, which shows that it
    // was not moved. Otherwise it stays, because the target may have left the folder.
    if (plain_file_at(target)) {
      change_migration_state(folder_, [](RunRecord& run) { run.target_moved = false; });
    }
    return message_reply(500, target.string() + " was not moved properly");
  }
  return message_reply(200, target.string() + " was moved to " + production.string() + " properly");
}

StepReply MigrationWorker::get_status(const StallRecovery& recover) {
  try {
    // Recovery comes first so that the reply shows the state it leaves behind. Passwords and keys
    // are masked in the reply alone; the state file keeps them.
    recover(folder_);
    return {200, mask_secret_members(read_info_from_migration_json(folder_))};
  } catch (const std::exception& e) {
    return error_reply(400, e.what());
  }
}

}  // namespace quarn::prod
