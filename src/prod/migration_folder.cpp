#include "prod/migration_folder.h"

#include "core/errors.h"
#include "core/file_names.h"
#include "fms/resource_checks.h"

namespace quarn::prod {
namespace fs = std::filesystem;

namespace {

// The extension comes off before the suffix goes on: "Sales.fmp12" with "_source" gives
// "Sales_source.fmp12".
std::string with_suffix(std::string_view file_name, std::string_view suffix) {
  return without_fmp12_extension(file_name) + std::string(suffix) + std::string(kFmp12Extension);
}

std::string checked_id(std::string migration_id) {
  if (!fms::is_valid_uuid(migration_id)) throw Error(migration_id + " is not a valid uuid");
  return migration_id;
}

}  // namespace

fs::path migrations_folder(const Settings& settings) {
  return fs::path(settings.os.quarn_home) / "migrations";
}

MigrationFolder::MigrationFolder(const Settings& settings, std::string migration_id,
                                 MigrationFiles& files)
    : id_(checked_id(std::move(migration_id))),
      path_(migrations_folder(settings) / id_),
      files_(&files) {}

bool MigrationFolder::exists() const {
  std::error_code error;
  // With the error_code overload a failed lookup reads as false instead of throwing; a link to a
  // folder is false too.
  return fs::is_directory(fs::symlink_status(path_, error));
}

fs::path MigrationFolder::state_file() const { return path_ / (id_ + ".json"); }
fs::path MigrationFolder::log_file() const { return path_ / "migration.log"; }
fs::path MigrationFolder::state_lock_file() const { return path_ / ".state.lock"; }
fs::path MigrationFolder::active_lock_file() const { return path_ / ".active.lock"; }
fs::path MigrationFolder::rehearsal_folder() const { return path_ / ".rehearsal"; }

fs::path MigrationFolder::source_copy(std::string_view prod_file_name) const {
  return path_ / with_suffix(prod_file_name, "_source");
}
fs::path MigrationFolder::target(std::string_view prod_file_name) const {
  return path_ / with_suffix(prod_file_name, "_target");
}
fs::path MigrationFolder::clone(std::string_view dev_file_name) const {
  return path_ / clone_file_name(dev_file_name);
}

namespace {

// The folder may be renamed away (the retention's sweep) between the opening of its lock
// file and the lock: a lock on a file the name no longer leads to is no lock of the folder
// the name now names, so it is let go and the name's file locked. With no folder at the
// name any more, the next opening throws.
FileLock lock_of_name(const fs::path& file) {
  for (;;) {
    FileLock lock(file, kPrivateFileMode);
    if (lock.still_named(file)) return lock;
  }
}

std::optional<FileLock> free_lock_of_name(const fs::path& file) {
  for (;;) {
    std::optional<FileLock> lock = FileLock::try_lock(file, kPrivateFileMode);
    if (!lock || lock->still_named(file)) return lock;
  }
}

}  // namespace

StateLock::StateLock(const MigrationFolder& folder)
    : lock_(lock_of_name(folder.state_lock_file())) {}

std::optional<ActiveLock> ActiveLock::try_take(const MigrationFolder& folder) {
  auto lock = free_lock_of_name(folder.active_lock_file());
  if (!lock) return std::nullopt;
  return ActiveLock(std::move(*lock));
}

std::optional<ActiveLock> ActiveLock::take_within(const MigrationFolder& folder, Clock& clock,
                                                  Clock::Duration limit) {
  const Clock::TimePoint deadline = clock.now() + limit;
  for (;;) {
    // The try comes before the deadline check, so a limit of zero still gets one try. With a limit
    // of 250 and the poll of 100, tries fall at about 0, 100, 200 and 300, the last one past the
    // limit.
    if (auto lock = try_take(folder)) return lock;
    if (clock.now() >= deadline) return std::nullopt;
    clock.sleep_for(kActiveLockPoll);
  }
}

bool stands_at(const fs::path& path) {
  std::error_code error;
  // A link whose target is gone still counts, since its own status is read.
  return fs::exists(fs::symlink_status(path, error));
}

bool plain_file_at(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error));
}

}  // namespace quarn::prod
