#include "prod/recovery.h"

#include "core/errors.h"
#include "core/logging.h"
#include "migration_protocol/migration_status.h"
#include "prod/post_migration.h"
#include "prod/state_file.h"
#include "prod/tool_process.h"

namespace quarn::prod {

namespace {

constexpr int kOpenAttempts = 20;
constexpr const char* kLostScript =
    "the handler stopped while the post-migration script ran; its outcome is unknown";

// The script step's holder is gone at 52. With the migrated file in place and the previous
// file still in the folder, a revert that had begun has at most closed the migrated file:
// it is opened and kept (94). Otherwise the revert that had begun is finished (79).
void finish_lost_script_step(MigrationServices& services, const MigrationFolder& folder) {
  const MigrationPlaces places =
      migration_places(services.settings, folder, read_migration_state(folder));
  const LeavingFrom running = LeavingFrom::statuses({migration_protocol::kRunningScript});
  if (migrated_file_in_place(places) && plain_file_at(places.source_copy)) {
    open_production_file(services, folder, places, kOpenAttempts);
    update_migration_status(folder, running, migration_protocol::kScriptFailed,
                            script_failed_text(kLostScript));
    return;
  }
  revert_with_status(services, folder, running, migration_protocol::kScriptFailedReverted,
                     script_reverted_text(kLostScript));
}

// After the tool's success, as the supervising thread would go on; an error on the way
// (the migrated file will not open) ends as the thread's does, in 72 with the previous
// file returned, so that the migration reaches a final status. This stands in for the
// thread's last resort, so it takes what that takes: an error of another kind from below
// would otherwise leave 51, and every later status request would fail on it again.
void continue_after_success(MigrationServices& services, const MigrationFolder& folder) {
  try {
    post_migration_steps(services, folder);
  } catch (const std::exception& e) {
    logging::module_utils_log()->debug("Migration {} failed with exception: {}", folder.id(),
                                       e.what());
    revert_with_status(services, folder, last_resort_may_leave(),
                       migration_protocol::kUnexpectedError,
                       std::string("Migration failed with exception: ") + e.what());
  }
}

// The recovery itself; the caller holds the claimed active lock until it returns.
void take_up_stalled_migration(MigrationServices& services, const MigrationFolder& folder) {
  const RunRecord run = read_migration_state(folder).run;
  if (run.status == migration_protocol::kRunningScript) {
    finish_lost_script_step(services, folder);
    return;
  }
  const auto log = logging::migration_log();
  stop_leftover_tool(services, folder);
  if (run.status ==
      migration_protocol::kCanceled) {  // the kill's worker died before the file was back
    finish_canceled_return(services, folder);
    return;
  }
  // A return of the previous file that had begun is finished, whatever the log says.
  if (!run.returning_previous && is_stalled_migration_succeeded(folder)) {
    log->debug(
        "DEBUG: Migration {} is stalled but succeeded, attempting to continue migration "
        "flow.",
        folder.id());
    continue_after_success(services, folder);
  } else {
    log->debug(
        "DEBUG: Migration {} is stalled and failed or not finished within timeframe, "
        "reverting to before migration.",
        folder.id());
    revert_with_status(services, folder, LeavingFrom::statuses({migration_protocol::kMigrating}),
                       migration_protocol::kStalledReverted,
                       "Migration timed out and reverted to before migration");
  }
}

}  // namespace

bool recover_stalled_migration(MigrationServices& services, const MigrationFolder& folder) {
  const ToolRuns tool_runs = [&services, &folder](const MigrationState& state) {
    return find_tool(services, folder, state.run.tool, ToolOf::kRun).has_value();
  };
  const std::optional<ActiveLock> active =
      claim_stalled_migration(folder, services.clock, tool_runs);
  if (!active) return false;
  logging::migration_log()->debug("DEBUG: Migration {} is stalled", folder.id());
  take_up_stalled_migration(services, folder);
  return true;
}

}  // namespace quarn::prod
