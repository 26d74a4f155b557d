// The rehearsal of a migration: the migration tool run on an online copy of the production
// file — which stays hosted, open and unchanged — and the uploaded clone, with the options,
// accounts and keys of the real run, into a scratch target, under supervision and within
// the migration's time limit; then the copy and the target are removed (the clone stays
// for the run). What it found — the tool's time, its summary, the out-of-service time to
// expect — is the rehearsal record, rehearsal.json beside the state file, replaced whole
// through the folder's MigrationFiles; the state file is never changed.
//
// The rehearsal's thread holds the migration's active lock for its whole life, so no run,
// move, kill's revert or recovery works on the migration beside it, and a record that says
// "running" while the lock is free was left by a worker process that died: the next read
// of the record or of the migration's status stops the tool it left, removes its files
// and records the rehearsal failed.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

#include "prod/migration_folder.h"
#include "prod/migration_services.h"
#include "prod/step_reply.h"

namespace quarn::prod {

// What the handler itself needs around the tool's run while the production file is out of
// service: the close and its confirmation, the moves into and out of the migration folder,
// the run's checks and the tool's start, the settling pause and the opening. Measured by
// bench/deploy ("beyond the tool" in docs/benchmarks.md: 4.69 s with the migration folder
// and the databases on one file system); the prediction adds it to the rehearsed tool time.
inline constexpr double kHandlerSecondsAroundTool = 4.7;

// The private folder of a rehearsal's files inside the migration folder: the online copy,
// the scratch target and the tool's log. Its name starts with "." so no upload takes it.
std::filesystem::path rehearsal_folder(const MigrationFolder& folder);
// The rehearsal record, rehearsal.json.
std::filesystem::path rehearsal_record_file(const MigrationFolder& folder);

// `rehearse`: 200 "Rehearsal started." once the record says "running" and the thread has
// the migration; 409 while another holder has the active lock (a run, a kill, a recovery,
// another rehearsal) or the migration runs or has ended; 400 for a refused payload, other
// files than the migration was created with, no uploaded clone, no production file at the
// production path; 500 with the run's memory and disk texts (the disk counted for the copy
// and the target) or when the thread cannot be started. `payload` is the run's body.
StepReply start_rehearsal(MigrationServices& services, const MigrationFolder& folder,
                          const nlohmann::ordered_json& payload);

// `rehearsal`: 200 {"rehearsal": {state, started_at, tool_seconds,
// predicted_out_of_service_seconds, summary, error}}, after taking up a rehearsal whose
// worker died; 404 "No rehearsal for this migration"; 500 `message` when the record cannot
// be read or the abandoned rehearsal not ended.
StepReply rehearsal_reply(MigrationServices& services, const MigrationFolder& folder);

// Ends a rehearsal whose worker died: its tool stopped (found by its recorded pid or the
// process list), its files removed, the record "failed". Nothing when there is no record,
// it has ended, or its thread still holds the migration. Throws quarn::Error when the
// tool will not stop.
void end_abandoned_rehearsal(MigrationServices& services, const MigrationFolder& folder);

// Whether the record says "running" (its thread holds the migration, or its worker died
// and no read has ended it yet).
bool rehearsal_runs(const MigrationFolder& folder);

// The lines of a tool's log a rehearsal reports: those from the line "== Summary ==" on,
// and before it every line the tool marks as a warning or an error (one that starts,
// after blanks, with "warning" or "error" in any case); `secrets` masked in each.
std::vector<std::string> summary_lines(const std::filesystem::path& log,
                                       const std::vector<std::string>& secrets);

}  // namespace quarn::prod
