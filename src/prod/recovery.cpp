#include "prod/recovery.h"

#include "core/logging.h"
#include "prod/migration_status.h"
#include "prod/post_migration.h"
#include "prod/state_file.h"
#include "prod/tool_process.h"

namespace quarn::prod {

bool recover_stalled_migration(MigrationServices& services, const MigrationFolder& folder) {
  const std::optional<ActiveLock> active = claim_stalled_migration(folder, services.clock);
  if (!active) return false;
  logging::component(logging::kMigration)->debug("DEBUG: Migration {} is stalled", folder.id());
  take_up_stalled_migration(services, folder, *active);
  return true;
}

void take_up_stalled_migration(MigrationServices& services, const MigrationFolder& folder,
                               const ActiveLock& /*held*/) {
  const auto log = logging::component(logging::kMigration);
  stop_leftover_tool(services, folder);
  if (is_stalled_migration_succeeded(folder)) {
    log->debug(
        "DEBUG: Migration {} is stalled but succeeded, attempting to continue migration "
        "flow.",
        folder.id());
    post_migration_steps(services, folder);
  } else {
    log->debug(
        "DEBUG: Migration {} is stalled and failed or not finished within timeframe, "
        "reverting to before migration.",
        folder.id());
    revert_with_status(services, folder, LeavingFrom::statuses({kMigrating}), kStalledReverted,
                       "Migration timed out and reverted to before migration");
  }
}

}  // namespace quarn::prod
