// The retention of migration folders: the folder of an ended migration (failed, 70 to 89,
// or finished, 90 to 99) is removed once its state file has not changed for the retention
// time (the setting quarn.migration.retention_days), so that the clones and source copies
// of past migrations do not fill the disk. A folder is kept, however old, while it may hold
// the only copy of a production version (the judgment a create again makes:
// migration_create.h's only_copy_in), while its records say the production file is out of
// service (closed and not opened again since, or a kill's return left for the next status
// request: state_file.h's may_be_stalled), so that the status saying so stays readable,
// while anything works on it (its active lock), and while a rehearsal of it has not ended.
//
// The sweep runs when a migration is created and when a production worker process starts:
// a folder ends only through requests, and the next create or restart finds it; no thread
// waits for the time to pass. A folder is judged from its state file first, without any
// lock, and its locks are taken only when that judgment lets it go (it is judged again
// under them): a live migration's locks are never taken, so a request of another process
// never finds one held by a sweep. Sweeps of several processes at once meet on the
// folders' locks. A folder is first renamed to a hidden name in the migrations folder (its id then
// names no migration at once), then removed; a removal cut short is finished by the next
// sweep.
#pragma once

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/settings.h"
#include "prod/migration_files.h"

namespace quarn::prod {

// Removes the expired folders of ended migrations under <QUARN_HOME>/migrations, judged at
// `clock`'s time of day; returns their ids. Never throws: a folder that cannot be judged
// or removed is kept and logged. Folders are listed, renamed and removed through `files`.
std::vector<std::string> remove_expired_migrations(const Settings& settings, MigrationFiles& files,
                                                   const Clock& clock);

}  // namespace quarn::prod
