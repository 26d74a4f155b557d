// The migration state file, <id>.json in the migration folder: the payload the migration
// was created with, plus what the handler writes into its `migration` object — the status
// and its text, the time the tool was started, and the tool's process id, start time and
// exit code (migration_state.h has what it holds). It is the only memory a migration has
// between requests, worker processes and the supervising thread.
//
// Readers need no lock: the file is always replaced whole (temporary file, fsync, rename,
// fsync of the folder), readable and writable by the service account only. Every change is
// a read-modify-write of the run record under the folder's state lock (StateStore::change),
// which writes back only what changed. A status change names the statuses it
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
#include "prod/migration_state.h"

namespace quarn::prod {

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

// The state file of one migration folder. Cheap to make; it lives no longer than its
// folder object. Any thread: the state lock orders writers across threads and processes.
class StateStore {
 public:
  explicit StateStore(const MigrationFolder& folder) : folder_(&folder) {}

  // The parsed file. Throws quarn::Error "File {file_path} not found." when there is none,
  // the reader's text when it is not JSON.
  MigrationState read() const;

  // Reads, lets `edit` change the run record and writes the change back, under the state
  // lock; returns the state as written. Throws as read, or as the write, or what `edit`
  // throws (the file is then left as it was). Never creates the file.
  MigrationState change(const std::function<void(RunRecord&)>& edit) const;

  // The status change of `update_migration_status`, under the state lock; `also` changes
  // the run record in the same write when the status changes.
  StatusChange change_status(const LeavingFrom& from, int new_status, const std::string& message,
                             const std::function<void(RunRecord&)>& also = {}) const;

  // Writes the state file of a new migration whether or not there is one; for the create
  // step alone, which holds the migration's locks.
  void create(const nlohmann::ordered_json& payload) const;

 private:
  // Writes when `edit` says so.
  std::optional<MigrationState> rewrite(const std::function<bool(RunRecord&)>& edit) const;

  const MigrationFolder* folder_;
};

// `read_info_from_migration_json`: the parsed state file as a document (StateStore::read).
nlohmann::ordered_json read_info_from_migration_json(const MigrationFolder& folder);

// The parsed state file (StateStore::read).
MigrationState read_migration_state(const MigrationFolder& folder);

// StateStore::change.
MigrationState change_migration_state(const MigrationFolder& folder,
                                      const std::function<void(RunRecord&)>& edit);

// `update_migration_status`: sets migration.status to `new_status` and status_message to
// `message` when the current status is one that `from` allows; otherwise changes nothing.
// A debug line "Updating migration status for {migration_id} to {new_status} with message:
// {message}" goes to the handler's log first. Throws "File {file_path} not found." when
// there is no state file (and creates none). `also` changes the run record in the same
// write (StateStore::change_status).
StatusChange update_migration_status(const MigrationFolder& folder, const LeavingFrom& from,
                                     int new_status, const std::string& message,
                                     const std::function<void(RunRecord&)>& also = {});

// `set_migration_start_time`: migration.started_at := the clock's time of day in whole
// seconds since the Unix epoch.
void set_migration_start_time(const MigrationFolder& folder, const Clock& clock);

// The clock's time of day in whole seconds since the Unix epoch, as the run record
// counts it.
int64_t epoch_seconds(const Clock& clock);

// Records which file the move-source step put into the folder as the source copy
// (source_copy_id), and whether the copy now standing there is that file. A copy that is
// not the recorded one may be anything, the only copy of a production version included.
void record_source_copy(const MigrationFolder& folder, const std::filesystem::path& copy);
bool is_recorded_source_copy(const MigrationState& state, const std::filesystem::path& copy);

// The time test of a stall: status 51, and migration.started_at + max_duration × 60 + 120
// earlier than `now` in whole seconds. False when started_at is missing. Throws
// quarn::Error when max_duration is not a whole number of minutes.
bool stalled_by_time(const MigrationState& state, Clock::WallTimePoint now);

// Whether the migration's tool still runs, as the caller finds it from the state's record.
using ToolRuns = std::function<bool(const MigrationState& state)>;

// Whether the state alone says the migration may be stalled, so that the next status request
// takes it up once its active lock is free: 51, 52, or 73 with the previous file not yet
// back and open.
bool may_be_stalled(const MigrationState& state);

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
