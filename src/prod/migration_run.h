// The run step of a migration: the refusals that keep a second tool from ever starting
// over the same files and the run from starting without the production file in the
// migration folder, the memory and disk checks, the tool's command, and the start of the
// supervising thread — whose start the reply waits for, so the first status read tells
// something.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "prod/migration_folder.h"
#include "prod/migration_services.h"
#include "prod/step_reply.h"

namespace quarn::prod {

inline constexpr std::string_view kNotEnoughMemory =
    "Not enough RAM available to run migration, need 4 gb. or 1.5 times the file size";
inline constexpr std::string_view kNotEnoughDisk =
    "Not enough disk space available to run migration, need 1.2 times the file size";

// Throws quarn::Error when `payload` names other files (prod.file.name, prod.file.path,
// dev.file.name) than `state`, the migration's state file: the steps after the tool read
// the state file, and a rehearsal must migrate what the run will.
void refuse_other_files(const nlohmann::ordered_json& payload, const nlohmann::ordered_json& state);

// `run_migration`: 200 "Migration with id:{id} started." once the supervising thread has
// written started_at and 51; 500 with the memory or disk text (81, 78, the previous file
// returned); 500 "Error starting migration: {e}" when it refuses without touching a file
// — the migration is running or being worked on (51, 52 or the active lock held), an
// earlier run got as far as a status (a migration runs once), there is no source copy, a
// file stands at the production path. Any other failure before the tool runs (a canceled
// migration, a refused body, a thread or tool that could not be started) returns the
// moved production file and opens it: 500 "Error starting migration: Migration could not
// be started: {e}", status 72 (a kill's 73 stands). `payload` is the run request's body.
StepReply run_migration(MigrationServices& services, const MigrationFolder& folder,
                        const nlohmann::ordered_json& payload);

// Waits, looking every `services.times.poll`, at most `services.times.start_report_limit`,
// until the state file holds started_at and a status; that status, or nothing when the
// wait ran out first.
std::optional<int> wait_for_start_report(MigrationServices& services,
                                         const MigrationFolder& folder);

}  // namespace quarn::prod
