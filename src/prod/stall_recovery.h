// What a status request does with a migration whose supervising thread is gone (a
// stalled one) before it answers: take it up — continue after the tool's success, or
// return the previous file — when it is stalled and no other request is taking it up.
// The route group gives the real one (recover_stalled_migration); tests give their own.
#pragma once

#include <functional>

#include "prod/migration_folder.h"

namespace quarn::prod {

// True when the migration was stalled and this call took it up.
using StallRecovery = std::function<bool(const MigrationFolder&)>;

// Until a recovery is given, a stalled migration is reported as it stands.
inline bool leave_stalled_migration(const MigrationFolder&) { return false; }

}  // namespace quarn::prod
