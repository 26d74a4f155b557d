// Taking up a migration whose supervising thread is gone (its worker process ended), as
// the status request does before it answers. Of several status requests only one takes
// it up, and never beside a live supervising thread (the active lock). A tool that still
// runs is stopped first; then the migration is finished from the log — from wherever the
// lost thread got to, also when it had already put the migrated file in place — or the
// previous file is returned and the partial target deleted (82). A migration left at 52
// (the script step's holder gone) is finished with the file in service: the migrated file
// opened (94), or the revert that had begun completed (79). A migration left at 73 before
// its previous file was back (the kill's worker died) has its return finished. A return
// that had begun is finished, never taken for a success; an error after the tool's success
// (the migrated file will not open) ends in 72 with the previous file returned.
#pragma once

#include "prod/migration_folder.h"
#include "prod/migration_services.h"

namespace quarn::prod {

// True when the migration was stalled (claim_stalled_migration, a leftover tool found
// through its verified record or the process list) and this call took it up (its outcome
// is in the state file); false when it is not stalled or another request takes it up.
// Errors (a tool that will not stop, an opening failure) are thrown with the state file as
// they left it; the next status request tries again.
bool recover_stalled_migration(MigrationServices& services, const MigrationFolder& folder);

}  // namespace quarn::prod
