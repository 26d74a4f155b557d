// Canceling a migration at a user's request, from any worker process: 73 is written only
// while the tool runs (51) or, before the run, once the production file was moved into the
// migration folder; the tool's process group is killed and waited for before any file is
// touched, and the previous file is returned to its place and opened.
#pragma once

#include "prod/migration_folder.h"
#include "prod/migration_services.h"
#include "prod/step_reply.h"

namespace quarn::prod {

// `kill_migration`: 200 "Successfully killed migration" once the previous file is back
// in place; 404 "Migration not found", with nothing changed, when there is nothing to
// cancel (no state file, a status other than 51, or before the run with the production
// file still in place); 500 "Error killing migration" when the tool will not go, or when
// 73 cannot be written (nothing is then changed, and the kill may be sent again); 500
// "Error moving original source back" when the previous file could not be returned. A
// canceled migration whose previous file is not back and open (a kill that failed, or
// whose worker died) is taken up again by the next kill. The tool is looked for whenever
// 73 is written, also before the run wrote a status. 73 says "the previous file is being
// returned" until it is back and open; an opening failure of the returned file leaves 73
// saying the file is out of service, and is thrown.
StepReply kill_migration(MigrationServices& services, const MigrationFolder& folder);

}  // namespace quarn::prod
