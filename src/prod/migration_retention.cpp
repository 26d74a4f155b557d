#include "prod/migration_retention.h"

#include <filesystem>
#include <optional>

#include "core/errors.h"
#include "core/logging.h"
#include "fms/resource_checks.h"
#include "migration_protocol/migration_status.h"
#include "prod/migration_create.h"
#include "prod/migration_folder.h"
#include "prod/rehearsal.h"
#include "prod/state_file.h"

namespace quarn::prod {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRemovingPrefix = ".removing-";

bool has_ended(const MigrationState& state) {
  const std::optional<int> status = state.run.status;
  return status &&
         (migration_protocol::is_failed(*status) || migration_protocol::is_finished(*status));
}

// When the state file last changed: an ended migration's last change is its end.
Clock::WallTimePoint last_change(const MigrationFolder& folder) {
  return std::chrono::time_point_cast<Clock::WallTimePoint::duration>(
      fs::file_time_type::clock::to_sys(fs::last_write_time(folder.state_file())));
}

// The records say the production file is in service again: it was never taken out of
// service, or it was opened again since. (A file moved back that would not open, or whose
// opening a dead worker never began, is out of service, and the status that says so must
// stay readable.)
bool file_back_in_service(const RunRecord& run) {
  return !run.out_of_service_at ||
         (run.back_in_service_at && *run.back_in_service_at >= *run.out_of_service_at);
}

// The judgment the state file alone makes, without any lock (a sweep must not meet another
// request on the locks of a live migration): ended, the production file back in service,
// nothing in it for the next status request to take up, and unchanged for the retention
// time.
bool expired(const MigrationFolder& folder, const Settings& settings, Clock::WallTimePoint now) {
  if (!plain_file_at(folder.state_file())) return false;  // a create cut short: never ended
  const MigrationState state = read_migration_state(folder);
  return has_ended(state) && file_back_in_service(state.run) && !may_be_stalled(state) &&
         now - last_change(folder) >= settings.migration_retention;
}

// Under the folder's locks: true when it may go now. A folder that holds the only copy of
// a production version is logged, as an administrator must see to it.
bool may_go(const MigrationFolder& folder, const Settings& settings, Clock::WallTimePoint now) {
  if (!expired(folder, settings, now)) return false;
  if (const std::optional<fs::path> copy = only_copy_in(folder, settings.os.file_type)) {
    logging::migration_log()->warn(
        "Migration {} ended long ago but is kept: it may hold the only copy of the production "
        "file ({})",
        folder.id(), copy->string());
    return false;
  }
  return !rehearsal_runs(folder);
}

// Renames the folder out of the way when it may go; the hidden name it now has, or
// nothing. The locks are taken only for a folder the state file alone judges expired, and
// the judgment is made again under them.
std::optional<fs::path> take_away(const MigrationFolder& folder, const Settings& settings,
                                  Clock::WallTimePoint now) {
  if (!expired(folder, settings, now)) return std::nullopt;
  const std::optional<ActiveLock> active = ActiveLock::try_take(folder);
  if (!active) return std::nullopt;
  const StateLock state_lock(folder);
  if (!may_go(folder, settings, now)) return std::nullopt;
  const fs::path hidden =
      folder.path().parent_path() / (std::string(kRemovingPrefix) + folder.id());
  folder.files().remove(hidden);
  folder.files().rename(folder.path(), hidden);
  return hidden;
}

}  // namespace

std::vector<std::string> remove_expired_migrations(const Settings& settings, MigrationFiles& files,
                                                   const Clock& clock) {
  std::vector<std::string> removed;
  const Clock::WallTimePoint now = clock.wall_now();
  std::vector<fs::path> entries;
  try {
    entries = files.list(migrations_folder(settings));
  } catch (const Error& e) {
    logging::migration_log()->warn("The migrations folder was not swept: {}", e.what());
  }
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    try {
      if (name.starts_with(kRemovingPrefix)) {
        files.remove(entry);  // a removal cut short
        continue;
      }
      std::error_code error;
      if (!fs::is_directory(fs::symlink_status(entry, error)) || !fms::is_valid_uuid(name))
        continue;
      const MigrationFolder folder(settings, name, files);
      const std::optional<fs::path> hidden = take_away(folder, settings, now);
      if (!hidden) continue;
      files.remove(*hidden);
      logging::migration_log()->info(
          "Removed the folder of migration {}, ended more than {} days ago", name,
          settings.migration_retention.count());
      removed.push_back(name);
    } catch (const std::exception& e) {  // quarn::Error or filesystem_error: keep it
      logging::migration_log()->warn("The folder {} was not judged or removed: {}", entry.string(),
                                     e.what());
    }
  }
  return removed;
}

}  // namespace quarn::prod
