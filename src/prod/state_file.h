// The migration state file, <id>.json in the migration folder: the payload the migration
// was created with, plus what the handler writes into its `migration` object — the status
// and its text, the time the tool was started, and the tool's process id, start time and
// exit code. It is the only memory a migration has between requests, worker processes and
// the supervising thread.
//
// Readers need no lock: the file is always replaced whole (temporary file, fsync, rename,
// fsync of the folder), readable and writable by the service account only. Every change is
// a read-modify-write under the folder's state lock. A status change names the statuses it
// may leave from, so that two outcomes written from different places (a kill's 73 and the
// supervising thread's result) never overwrite each other: the later one is refused.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "prod/migration_folder.h"

namespace quarn::prod {

// `read_info_from_migration_json`: the parsed state file. Throws quarn::Error
// "File {file_path} not found." when there is none, the reader's text when it is not JSON.
nlohmann::ordered_json read_info_from_migration_json(const MigrationFolder& folder);

// `write_to_migration_json`: replaces the whole file by `data` (JSON indented by four
// spaces). Throws "File {file_path} not found." when there is none: it never creates it.
void write_to_migration_json(const MigrationFolder& folder, const nlohmann::ordered_json& data);

// Writes the state file whether or not there is one; for the create step alone, which holds
// the migration's locks.
void write_new_migration_json(const MigrationFolder& folder, const nlohmann::ordered_json& data);

// Reads, edits with `edit` and rewrites the state file under the state lock; returns what
// was written. Throws as the reading and writing above, or what `edit` throws (the file is
// then left as it was).
nlohmann::ordered_json change_migration_json(
    const MigrationFolder& folder, const std::function<void(nlohmann::ordered_json&)>& edit);

// The statuses a change may leave from: the listed codes, and, when `before_run` is set, a
// state file without a status yet (a created migration whose tool was never started).
struct LeavingFrom {
  std::vector<int> codes;
  bool before_run = false;

  static LeavingFrom statuses(std::initializer_list<int> codes) { return {codes, false}; }
  static LeavingFrom before_run_or(std::initializer_list<int> codes) { return {codes, true}; }

  bool allows(std::optional<int> current) const;
};

// The status found when a change is refused.
struct StatusChange {
  bool applied = false;
  std::optional<int> found;
};

// `update_migration_status`: sets migration.status to `new_status` and status_message to
// `message` when the current status is one that `from` allows; otherwise changes nothing.
// A debug line "Updating migration status for {migration_id} to {new_status} with message:
// {message}" goes to the handler's log first. Throws "File {file_path} not found." when
// there is no state file (and creates none).
StatusChange update_migration_status(const MigrationFolder& folder, const LeavingFrom& from,
                                     int new_status, const std::string& message);

// migration.status, or nothing when the state has none (or not a whole number).
std::optional<int> status_of(const nlohmann::ordered_json& state);

// `set_migration_start_time`: migration.started_at := the clock's time of day in whole
// seconds since the Unix epoch.
void set_migration_start_time(const MigrationFolder& folder, const Clock& clock);

// The members of `migration` that only the handler writes about one run: a payload never
// sets them, and a new run starts without them.
inline constexpr std::string_view kRunMembers[] = {
    "status",         "status_message", "started_at",         "tool_pid",     "tool_start_time",
    "tool_exit_code", "target_moved",   "returning_previous", "previous_back"};

// What the move-source step records about the file it put into the folder: only the
// handler writes it, a payload never sets it, and a new create starts without it.
inline constexpr std::string_view kMoveRecordMembers[] = {"source_copy_id"};

// When the production file went out of service and came back, in whole seconds since the
// Unix epoch: only the handler writes them, a payload never sets them, and a new create
// starts without them (a run does not: the file goes out of service before the run).
inline constexpr std::string_view kServiceTimeMembers[] = {"out_of_service_at",
                                                           "back_in_service_at"};

// Records that the production file was closed for the migration now
// (migration.out_of_service_at) and drops an earlier back_in_service_at.
void record_out_of_service(const MigrationFolder& folder, const Clock& clock);

// Records that the production file is open again now (migration.back_in_service_at).
void record_back_in_service(const MigrationFolder& folder, const Clock& clock);

// What the supervising thread writes down about the migration tool, so that a kill or a
// recovery in another process can find it (and tell it from a later process that reuses
// its id) and knows how it ended.
struct ToolRecord {
  std::optional<int64_t> pid;         // migration.tool_pid
  std::optional<int64_t> start_time;  // migration.tool_start_time, as the system counts it
  std::optional<int64_t> exit_code;   // migration.tool_exit_code; a signal as its negative
};

// The record as the state holds it; members that are missing or not whole numbers are
// absent.
ToolRecord tool_record_of(const nlohmann::ordered_json& state);

// Writes the tool's pid and start time (none when it could not be read: the tool is then
// found by the process list) and clears an exit code of an earlier start.
void record_tool_start(const MigrationFolder& folder, int64_t pid,
                       std::optional<int64_t> start_time);

// Writes how the tool ended.
void record_tool_exit(const MigrationFolder& folder, int64_t exit_code);

// Records, just before the migrated file is moved to the production path, that it is
// moved there (migration.target_moved); `moved` false erases the record once the previous
// file is back there. With the record set and the target gone from the folder, the file
// at the production path is the migrated one; without it, a file there is someone else's.
void record_target_moved(const MigrationFolder& folder, bool moved);

// migration.target_moved.
bool target_moved_of(const nlohmann::ordered_json& state);

// Records, just before the previous file is moved back to the production path, that its
// return has begun (migration.returning_previous). With the record set and the source copy
// gone from the folder, the file at the production path is the previous one, whatever
// target_moved still says: a return is never taken for the migrated file in place.
void record_returning_previous(const MigrationFolder& folder);
bool returning_previous_of(const nlohmann::ordered_json& state);

// Records that the previous file is back at the production path and open
// (migration.previous_back), once it has opened, and erases target_moved; a canceled
// migration without it still has its return to finish.
void record_previous_back(const MigrationFolder& folder);
bool previous_back_of(const nlohmann::ordered_json& state);

// Records which file the move-source step put into the folder as the source copy
// (migration.source_copy_id: "{device}:{inode}"), and whether the copy now standing there
// is that file. A copy that is not the recorded one may be anything, the only copy of a
// production version included.
void record_source_copy(const MigrationFolder& folder, const std::filesystem::path& copy);
bool is_recorded_source_copy(const nlohmann::ordered_json& state,
                             const std::filesystem::path& copy);

// The time test of a stall: status 51, and migration.started_at + max_duration × 60 + 120
// earlier than `now` in whole seconds. False when started_at is missing. Throws
// quarn::Error when max_duration is not a whole number of minutes.
bool stalled_by_time(const nlohmann::ordered_json& state, Clock::WallTimePoint now);

// Whether the migration's tool still runs, as the caller finds it from the state's record.
using ToolRuns = std::function<bool(const nlohmann::ordered_json& state)>;

// The active lock of a stalled migration, for the one caller that is to take it up. No
// one holds the lock, so its supervising thread is gone, and the status is 52, or 73 with
// the previous file not yet back and open (the kill's worker died), or 51 with
// the time test passed or with no tool running any more (`tool_runs`): a tool that
// outlived its thread keeps its time, a dead one is taken up at once. Nothing when the
// migration is not stalled or another request is already taking it up; the tests are made
// once the lock is held, so a status the last holder wrote counts.
std::optional<ActiveLock> claim_stalled_migration(const MigrationFolder& folder, const Clock& clock,
                                                  const ToolRuns& tool_runs);

}  // namespace quarn::prod
