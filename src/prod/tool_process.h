// Finding and ending a migration's tool from any worker process: by the pid the
// supervising thread recorded, verified before anything is signalled (the same account,
// the migration tool, this migration's folder in its arguments, the recorded start time,
// so a later process that reuses the pid is never hit), or — only when no pid was
// recorded — by a scan of the process list. The tool leads its own process group; the
// whole group is signalled.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "prod/migration_folder.h"
#include "prod/migration_services.h"
#include "prod/state_file.h"

namespace quarn::prod {

// Whose tool is looked for: the migration's run, or its rehearsal (which reads a copy in
// the rehearsal's folder inside the migration's folder). Neither is ever taken for the
// other: a kill of the run must not stop a rehearsal, nor the end of a rehearsal the run.
enum class ToolOf { kRun, kRehearsal };

// True when `facts` is a live migration tool of the service account reading `whose` source
// file in `folder`. `program` is the tool's path (migration_tool_program): a command line
// the system tells only as one text must begin with it.
bool is_tool_of(const ProcessFacts& facts, uid_t service_uid, const std::filesystem::path& program,
                const MigrationFolder& folder, ToolOf whose);

// The tool's pid: the recorded one when it is verified (none when it is not, or when the
// recorded process is gone); without a recorded pid and start time, the first process of
// the scan that is `whose` tool.
std::optional<pid_t> find_tool(MigrationServices& services, const MigrationFolder& folder,
                               const ToolRecord& record, ToolOf whose);

// SIGKILL to the tool's process group, then waits (bounded by kill_wait_limit) until the
// tool runs no more. True when it is gone.
bool kill_tool_and_wait(MigrationServices& services, pid_t pid);

// The tool of the migration, if one still runs, killed and gone. Throws quarn::Error when
// it will not go.
void stop_leftover_tool(MigrationServices& services, const MigrationFolder& folder);

}  // namespace quarn::prod
