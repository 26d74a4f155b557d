#include "prod/state_file.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/errors.h"
#include "core/logging.h"
#include "migration_protocol/migration_status.h"
#include "prod/staged_file.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// What the supervising thread leaves 51 for at the latest after the time limit, plus this.
constexpr int64_t kStallGraceSeconds = 120;

[[noreturn]] void throw_not_found(const MigrationFolder& folder) {
  throw Error("File " + folder.state_file().string() + " not found.");
}

// The error_code form does not throw, so a path that cannot be examined counts as absent.
bool state_file_exists(const MigrationFolder& folder) {
  std::error_code error;
  return fs::is_regular_file(folder.state_file(), error);
}

// Replaces the file whole; the caller holds the state lock or the create step's locks.
void replace_state(const MigrationFolder& folder, const Json& data) {
  replace_whole(folder.files(), folder.state_file(),
                data.dump(4, ' ', false, Json::error_handler_t::replace), kPrivateFileMode);
}

int64_t seconds_since_epoch(Clock::WallTimePoint when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

}  // namespace

// Takes no lock, relying on writers replacing the file whole. Parse failures are turned into
// Error, so callers that catch Error see them too.
Json read_info_from_migration_json(const MigrationFolder& folder) {
  if (!state_file_exists(folder)) throw_not_found(folder);
  std::ifstream stream(folder.state_file(), std::ios::binary);
  if (!stream) throw_not_found(folder);
  std::ostringstream text;
  text << stream.rdbuf();
  try {
    return Json::parse(text.str());
  } catch (const nlohmann::json::exception& e) {
    throw Error(e.what());
  }
}

MigrationState StateStore::read() const {
  return MigrationState(read_info_from_migration_json(*folder_));
}

std::optional<MigrationState> StateStore::rewrite(
    const std::function<bool(RunRecord&)>& edit) const {
  if (!state_file_exists(*folder_)) throw_not_found(*folder_);
  const StateLock lock(*folder_);
  MigrationState state = read();
  if (!edit(state.run)) return std::nullopt;
  const Json written = state.written();
  replace_state(*folder_, written);
  return MigrationState(written);
}

MigrationState StateStore::change(const std::function<void(RunRecord&)>& edit) const {
  return *rewrite([&edit](RunRecord& run) {
    edit(run);
    return true;
  });
}

StatusChange StateStore::change_status(const LeavingFrom& from, int new_status,
                                       const std::string& message,
                                       const std::function<void(RunRecord&)>& also) const {
  StatusChange change;
  rewrite([&](RunRecord& run) {
    change.found = run.status;
    change.applied = from.allows(run.status);
    if (change.applied) {
      run.status = new_status;
      run.status_message = message;
      if (also) also(run);
    }
    return change.applied;
  });
  return change;
}

void StateStore::create(const Json& payload) const { replace_state(*folder_, payload); }

MigrationState read_migration_state(const MigrationFolder& folder) {
  return StateStore(folder).read();
}

MigrationState change_migration_state(const MigrationFolder& folder,
                                      const std::function<void(RunRecord&)>& edit) {
  return StateStore(folder).change(edit);
}

bool LeavingFrom::allows(std::optional<int> current) const {
  // A state without a status is judged by before_run alone, not by the list of codes.
  if (!current) return before_run;
  return std::ranges::find(codes, *current) != codes.end();
}

StatusChange update_migration_status(const MigrationFolder& folder, const LeavingFrom& from,
                                     int new_status, const std::string& message,
                                     const std::function<void(RunRecord&)>& also) {
  logging::module_utils_log()->debug("Updating migration status for {} to {} with message: {}",
                                     folder.id(), new_status, message);
  return StateStore(folder).change_status(from, new_status, message, also);
}

int64_t epoch_seconds(const Clock& clock) { return seconds_since_epoch(clock.wall_now()); }

void set_migration_start_time(const MigrationFolder& folder, const Clock& clock) {
  const int64_t now = epoch_seconds(clock);
  change_migration_state(folder, [now](RunRecord& run) { run.started_at = now; });
}

void record_source_copy(const MigrationFolder& folder, const fs::path& copy) {
  const std::optional<std::string> id = file_id_of(copy);
  change_migration_state(folder, [&id](RunRecord& run) { run.source_copy_id = id; });
}

bool is_recorded_source_copy(const MigrationState& state, const fs::path& copy) {
  const std::optional<std::string> id = file_id_of(copy);
  return state.run.source_copy_id && id && *state.run.source_copy_id == *id;
}

bool stalled_by_time(const MigrationState& state, Clock::WallTimePoint now) {
  if (state.run.status != migration_protocol::kMigrating) return false;
  const std::optional<int64_t> started_at = state.run.started_at;
  if (!started_at) return false;
  const int64_t limit_seconds = state.max_duration_minutes() * 60;
  // Counted back from now, which stays far from the ends of int64: a started_at near them
  // (a damaged state file) must not overflow.
  return *started_at < seconds_since_epoch(now) - limit_seconds - kStallGraceSeconds;
}

// Only the supervising thread and the script step write 51 and 52, and each holds the
// active lock until it ends; a kill holds it while it returns the previous file, which it
// records once the file is back and open.
bool may_be_stalled(const MigrationState& state) {
  const int status = state.run.status.value_or(0);
  return status == migration_protocol::kMigrating || status == migration_protocol::kRunningScript ||
         (status == migration_protocol::kCanceled && !state.run.previous_back);
}

namespace {

// With the active lock free: at 52 the script step is gone, at 73 without the previous
// file back the kill's return is; at 51 the thread is gone, and its tool either has had
// its time or runs no more.
bool stalled_once_free(const MigrationState& state, Clock::WallTimePoint now,
                       const ToolRuns& tool_runs) {
  const int status = state.run.status.value_or(0);
  if (status == migration_protocol::kRunningScript || status == migration_protocol::kCanceled)
    return true;
  return stalled_by_time(state, now) ||
         (status == migration_protocol::kMigrating && !tool_runs(state));
}

}  // namespace

std::optional<ActiveLock> claim_stalled_migration(const MigrationFolder& folder, const Clock& clock,
                                                  const ToolRuns& tool_runs) {
  // The cheap test first, so that a finished migration's active lock is not touched at all.
  if (!may_be_stalled(read_migration_state(folder))) return std::nullopt;
  auto lock = ActiveLock::try_take(folder);
  if (!lock) return std::nullopt;
  if (!stalled_once_free(read_migration_state(folder), clock.wall_now(), tool_runs)) {
    return std::nullopt;
  }
  return lock;
}

}  // namespace quarn::prod
