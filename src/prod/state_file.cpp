#include "prod/state_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/errors.h"
#include "core/logging.h"
#include "migration_protocol/migration_status.h"
#include "migration_protocol/payload_rules.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// What the supervising thread leaves 51 for at the latest after the time limit, plus this.
constexpr int64_t kStallGraceSeconds = 120;

[[noreturn]] void throw_not_found(const MigrationFolder& folder) {
  throw Error("File " + folder.state_file().string() + " not found.");
}

bool state_file_exists(const MigrationFolder& folder) {
  std::error_code error;
  return fs::is_regular_file(folder.state_file(), error);
}

// Replaces the file whole; the caller holds the state lock or the create step's locks.
void replace_state(const MigrationFolder& folder, const Json& data) {
  folder.files().replace_whole(folder.state_file(),
                               data.dump(4, ' ', false, Json::error_handler_t::replace),
                               kPrivateFileMode);
}

std::optional<int64_t> whole_member(const Json& state, std::string_view name) {
  const Json* value = find_member(state, {"migration", name});
  if (!value || !value->is_number_integer()) return std::nullopt;
  return value->get<int64_t>();
}

bool flag_of(const Json& state, std::string_view name) {
  const Json* value = find_member(state, {"migration", name});
  return value && value->is_boolean() && value->get<bool>();
}

// A plain file's device and inode, which tell it from any other file standing under the
// same name later.
std::optional<std::string> file_id_of(const fs::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

int64_t seconds_since_epoch(Clock::WallTimePoint when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

}  // namespace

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

void write_to_migration_json(const MigrationFolder& folder, const Json& data) {
  const StateLock lock(folder);
  if (!state_file_exists(folder)) throw_not_found(folder);
  replace_state(folder, data);
}

void write_new_migration_json(const MigrationFolder& folder, const Json& data) {
  replace_state(folder, data);
}

Json change_migration_json(const MigrationFolder& folder, const std::function<void(Json&)>& edit) {
  if (!state_file_exists(folder)) throw_not_found(folder);
  const StateLock lock(folder);
  Json state = read_info_from_migration_json(folder);
  edit(state);
  replace_state(folder, state);
  return state;
}

bool LeavingFrom::allows(std::optional<int> current) const {
  if (!current) return before_run;
  return std::ranges::find(codes, *current) != codes.end();
}

std::optional<int> status_of(const Json& state) {
  const auto status = whole_member(state, "status");
  if (!status || *status < INT32_MIN || *status > INT32_MAX) return std::nullopt;
  return static_cast<int>(*status);
}

StatusChange update_migration_status(const MigrationFolder& folder, const LeavingFrom& from,
                                     int new_status, const std::string& message) {
  logging::module_utils_log()->debug("Updating migration status for {} to {} with message: {}",
                                     folder.id(), new_status, message);
  if (!state_file_exists(folder)) throw_not_found(folder);
  const StateLock lock(folder);
  Json state = read_info_from_migration_json(folder);
  const std::optional<int> current = status_of(state);
  if (!from.allows(current)) return {.applied = false, .found = current};
  state["migration"]["status"] = new_status;
  state["migration"]["status_message"] = message;
  replace_state(folder, state);
  return {.applied = true, .found = current};
}

void set_migration_start_time(const MigrationFolder& folder, const Clock& clock) {
  const int64_t now = seconds_since_epoch(clock.wall_now());
  change_migration_json(folder, [now](Json& state) { state["migration"]["started_at"] = now; });
}

void record_out_of_service(const MigrationFolder& folder, const Clock& clock) {
  const int64_t now = seconds_since_epoch(clock.wall_now());
  change_migration_json(folder, [now](Json& state) {
    state["migration"]["out_of_service_at"] = now;
    state["migration"].erase("back_in_service_at");
  });
}

void record_back_in_service(const MigrationFolder& folder, const Clock& clock) {
  const int64_t now = seconds_since_epoch(clock.wall_now());
  change_migration_json(folder,
                        [now](Json& state) { state["migration"]["back_in_service_at"] = now; });
}

ToolRecord tool_record_of(const Json& state) {
  return {.pid = whole_member(state, "tool_pid"),
          .start_time = whole_member(state, "tool_start_time"),
          .exit_code = whole_member(state, "tool_exit_code")};
}

void record_tool_start(const MigrationFolder& folder, int64_t pid,
                       std::optional<int64_t> start_time) {
  change_migration_json(folder, [&](Json& state) {
    state["migration"]["tool_pid"] = pid;
    if (start_time) {
      state["migration"]["tool_start_time"] = *start_time;
    } else {
      state["migration"].erase("tool_start_time");
    }
    state["migration"].erase("tool_exit_code");
  });
}

void record_tool_exit(const MigrationFolder& folder, int64_t exit_code) {
  change_migration_json(folder,
                        [&](Json& state) { state["migration"]["tool_exit_code"] = exit_code; });
}

void record_target_moved(const MigrationFolder& folder, bool moved) {
  change_migration_json(folder, [moved](Json& state) {
    if (moved) {
      state["migration"]["target_moved"] = true;
    } else {
      state["migration"].erase("target_moved");
    }
  });
}

bool target_moved_of(const Json& state) { return flag_of(state, "target_moved"); }

void record_returning_previous(const MigrationFolder& folder) {
  change_migration_json(folder,
                        [](Json& state) { state["migration"]["returning_previous"] = true; });
}

bool returning_previous_of(const Json& state) { return flag_of(state, "returning_previous"); }

void record_previous_back(const MigrationFolder& folder) {
  change_migration_json(folder, [](Json& state) {
    state["migration"]["previous_back"] = true;
    state["migration"].erase("target_moved");
  });
}

bool previous_back_of(const Json& state) { return flag_of(state, "previous_back"); }

void record_source_copy(const MigrationFolder& folder, const fs::path& copy) {
  const std::optional<std::string> id = file_id_of(copy);
  change_migration_json(folder, [&id](Json& state) {
    if (id) {
      state["migration"]["source_copy_id"] = *id;
    } else {
      state["migration"].erase("source_copy_id");
    }
  });
}

bool is_recorded_source_copy(const Json& state, const fs::path& copy) {
  const Json* recorded = find_member(state, {"migration", "source_copy_id"});
  const std::optional<std::string> id = file_id_of(copy);
  return recorded && recorded->is_string() && id && recorded->get<std::string>() == *id;
}

bool stalled_by_time(const Json& state, Clock::WallTimePoint now) {
  if (status_of(state) != migration_protocol::kMigrating) return false;
  const auto started_at = whole_member(state, "started_at");
  if (!started_at) return false;
  const int64_t limit_seconds = migration_protocol::max_duration_minutes(state) * 60;
  // Counted back from now, which stays far from the ends of int64: a started_at near them
  // (a damaged state file) must not overflow.
  return *started_at < seconds_since_epoch(now) - limit_seconds - kStallGraceSeconds;
}

namespace {

// Only the supervising thread and the script step write 51 and 52, and each holds the
// active lock until it ends; a kill holds it while it returns the previous file, which it
// records once the file is back and open.
bool may_be_stalled(const Json& state) {
  const int status = status_of(state).value_or(0);
  return status == migration_protocol::kMigrating || status == migration_protocol::kRunningScript ||
         (status == migration_protocol::kCanceled && !previous_back_of(state));
}

// With the active lock free: at 52 the script step is gone, at 73 without the previous
// file back the kill's return is; at 51 the thread is gone, and its tool either has had
// its time or runs no more.
bool stalled_once_free(const Json& state, Clock::WallTimePoint now, const ToolRuns& tool_runs) {
  if (status_of(state) == migration_protocol::kRunningScript ||
      status_of(state) == migration_protocol::kCanceled)
    return true;
  return stalled_by_time(state, now) ||
         (status_of(state) == migration_protocol::kMigrating && !tool_runs(state));
}

}  // namespace

std::optional<ActiveLock> claim_stalled_migration(const MigrationFolder& folder, const Clock& clock,
                                                  const ToolRuns& tool_runs) {
  // The cheap test first, so that a finished migration's active lock is not touched at all.
  if (!may_be_stalled(read_info_from_migration_json(folder))) return std::nullopt;
  auto lock = ActiveLock::try_take(folder);
  if (!lock) return std::nullopt;
  if (!stalled_once_free(read_info_from_migration_json(folder), clock.wall_now(), tool_runs)) {
    return std::nullopt;
  }
  return lock;
}

}  // namespace quarn::prod
