// The supervising thread of a migration: it starts the migration tool, writes down its
// process, waits for it within the time limit, and hands over to the post-migration steps
// or to the return of the previous file. It holds the migration's active lock for its
// whole life, so no second run, no recovery and no kill's revert touches the files
// while it works, and the lock's release when its process dies tells that it is gone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "process/command_runner.h"
#include "process/process_starter.h"
#include "prod/migration_folder.h"
#include "prod/migration_services.h"

namespace quarn::prod {

// How the tool ended, as the supervising thread saw it.
enum class ToolEnd { kExitedWell, kFailed, kTimedOut };

// Exit status none: the time limit passed first.
ToolEnd tool_end(std::optional<int> exit_status);

// `threaded_migration`: the body of the supervising thread; `time_limit` from the start
// of the tool. Its results are what it leaves in the folder: 51 once the tool runs, then
// the outcome (90, 95, 94, 79, 70, 71, 72), or 72 "Migration could not be started: {e}"
// with the previous file returned when the tool cannot be started or its start not
// recorded. Whatever fails while the tool runs stops it (TERM, the grace, KILL) before the
// previous file is returned. Never throws.
void threaded_migration(MigrationServices& services, const MigrationFolder& folder,
                        const process::Command& command, Clock::Duration time_limit,
                        ActiveLock active);

// "Migration failed with return code: {code} and message {tail}": the tail of the tool's
// log with the secrets masked — those of the state file and those `command` gave the tool.
std::string tool_failure_text(const MigrationFolder& folder, int exit_code,
                              const process::Command& command);

// The one way a supervising thread starts a tool: in `cwd`, its output into `log` (made
// empty, readable by the service account alone). The caller writes down its pid and start
// time (tool_start_time) where a kill or a recovery finds them, and stops it
// (stop_tool_quietly) when that fails.
std::unique_ptr<process::RunningProcess> start_supervised_tool(MigrationServices& services,
                                                               const process::Command& command,
                                                               const std::filesystem::path& cwd,
                                                               const std::filesystem::path& log);

// The tool's start time as the process table tells it; none when it cannot.
std::optional<int64_t> tool_start_time(MigrationServices& services,
                                       const process::RunningProcess& tool);

// Stops a supervised tool (TERM, `services.times.stop_grace`, KILL); its exit status, none
// when the system failed the stop. Never throws.
std::optional<int> stop_tool_quietly(MigrationServices& services,
                                     process::RunningProcess& tool) noexcept;

// The same text from the log at `log`, with `secrets` masked.
std::string tool_failure_text(const std::filesystem::path& log, int exit_code,
                              const std::vector<std::string>& secrets);

}  // namespace quarn::prod
