// What a status request does with a migration whose supervising thread is gone (a
// stalled one): continue after the tool's success, or return the previous file. The
// status request hands it the migration's active lock, which it has claimed for this
// one recovery, so that the recovery never runs twice at once nor beside a live
// supervising thread; the recovery must not take that lock again.
#pragma once

#include <functional>

#include "prod/migration_folder.h"

namespace quarn::prod {

using StallRecovery = std::function<void(const MigrationFolder&, const ActiveLock& held)>;

// Until a recovery is given, a stalled migration is reported as it stands.
inline void leave_stalled_migration(const MigrationFolder&, const ActiveLock&) {}

}  // namespace quarn::prod
