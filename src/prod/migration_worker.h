// `MigrationWorker`: the steps of a migration that a development handler asks the
// production handler for, one per request, other than the upload (migration_upload.h),
// the run and the kill. Everything a later step needs is in the migration folder; the
// worker lives for one request.
//
// The steps take the production file's name, folder and the server's admin account from
// the state file, which the create step checked, never from a later request's body: a
// later request cannot point a move at another file than the migration was created for.
// Every step that works on the migration's files holds its active lock, and refuses
// (409) while another holder has it.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "prod/migration_folder.h"
#include "prod/migration_services.h"
#include "prod/stall_recovery.h"
#include "prod/step_reply.h"
#include "services/services.h"

namespace quarn::prod {

// `create`: 201 "Migration created."; 400 `message` "{migration_id} is not a valid uuid"
// (nothing is created); 400 `error` with the reason the payload or the folder refused
// (migration_create.h).
StepReply create_migration(const services::Common& services, MigrationFiles& files,
                           const std::string& migration_id, const nlohmann::ordered_json& payload);

class MigrationWorker {
 public:
  // `folder` exists (the migration-id guard has checked it). The services outlive the
  // worker; they are the ones the run, the kill and the recovery work through.
  MigrationWorker(MigrationServices& services, MigrationFolder folder);

  // `close_source`: 200 "{file} was closed properly"; 500 `message` "{file} is still in
  // use by {n} client(s)" (left open) or "{file} was not closed properly"; 500 `error`.
  StepReply close_source();

  // `move_source`: the production file into the folder as the source copy. 200 "{path}
  // was moved to {copy} properly" (also when nothing stood at the production path); 500
  // `message` "{path} was not moved properly" when it is still there or did not arrive;
  // refused without touching anything while the file is not closed, while a source copy
  // already stands in the folder (it is never replaced) or while the tool runs. Records
  // which file the copy is (record_source_copy). Errors (a failed status read) are thrown.
  StepReply move_source();

  // `move_target`: the migrated file from the folder to the production path. 200 "{target}
  // was moved to {production path} properly"; 500 `message` "{target} was not moved
  // properly" when the target is still a file afterwards. Never moves over a file standing
  // at the production path (409, that file untouched), and refused (409) as the other
  // steps are: while another holder has the active lock, while the tool runs, once the
  // migration was canceled or has ended. Neither sets ownership nor opens the file.
  StepReply move_target();

  // `get_status`: first `recover` takes the migration up if it is stalled; then 200 with
  // the state file, every password and key shown as the mask. 400 `error` on any failure,
  // the recovery's included.
  StepReply get_status(const StallRecovery& recover);

  const MigrationFolder& folder() const { return folder_; }

  // `get_log`: where the tool's log is; the endpoint sends it as it stands.
  std::filesystem::path log_file() const { return folder_.log_file(); }

 private:
  MigrationServices& services_;
  MigrationFolder folder_;
};

// Why a step that works on the migration's files is refused now: another holder has the
// active lock, the tool runs (status 51 or 52), the migration was canceled (73) or has
// ended (any other status from 70 on). Nothing when it may go on.
std::optional<StepReply> busy_refusal(const MigrationFolder& folder,
                                      const std::optional<ActiveLock>& active);

}  // namespace quarn::prod
