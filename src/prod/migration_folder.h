// The folder of one migration on the production host, <QUARN_HOME>/migrations/<id>: the
// names of what it holds, and its two locks.
//
// The state lock is short: it is held around every read-modify-write of the state file,
// so that two writers in different processes never lose each other's change. The active
// lock is long: whoever works on the migration's files or waits for its tool holds it (the
// supervising thread for its whole life; create, upload, run, the moves, the kill's revert
// and the recovery of a stalled migration), and the system releases it when the holder's
// process dies, which is exactly when a supervising thread is gone. Take the active lock
// before the state lock, never the other way round.
//
// Both are FileLocks on hidden files in the folder (uploads never take names starting with
// "."); creating a migration again empties the folder but keeps them, so that holders and
// waiters always meet on the same files. A lock taken on a file its name no longer leads to
// (the folder was renamed away for its removal meanwhile) is taken again on the name's.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/file_lock.h"
#include "core/settings.h"
#include "prod/migration_files.h"

namespace quarn::prod {

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

class MigrationFolder {
 public:
  // Throws quarn::Error "{migration_id} is not a valid uuid" for an id that is not one,
  // which therefore never names anything outside the migrations folder. Its files are
  // written, renamed and removed through `files`, which outlives the folder object and its
  // copies.
  MigrationFolder(const Settings& settings, std::string migration_id, MigrationFiles& files);

  MigrationFiles& files() const { return *files_; }

  const std::string& id() const { return id_; }
  const std::filesystem::path& path() const { return path_; }
  // QUARN_HOME, the folder the migrations folder is in.
  std::filesystem::path handler_home() const { return path_.parent_path().parent_path(); }
  bool exists() const;

  std::filesystem::path state_file() const;        // <id>.json
  std::filesystem::path log_file() const;          // migration.log
  std::filesystem::path state_lock_file() const;   // .state.lock
  std::filesystem::path active_lock_file() const;  // .active.lock
  // The rehearsal's own folder, .rehearsal: its copy of the production file and scratch
  // target, never taken for the run's.
  std::filesystem::path rehearsal_folder() const;

  // The copy of the production file taken out of service: <prod base>_source.fmp12.
  std::filesystem::path source_copy(std::string_view prod_file_name) const;
  // The migrated file the tool writes: <prod base>_target.fmp12.
  std::filesystem::path target(std::string_view prod_file_name) const;
  // The uploaded clone of the new version: <dev base>_clone.fmp12.
  std::filesystem::path clone(std::string_view dev_file_name) const;

 private:
  std::string id_;
  std::filesystem::path path_;
  MigrationFiles* files_;
};

// Whether anything stands at `path`, a link included (links are never followed).
bool stands_at(const std::filesystem::path& path);
// Whether a plain file, not a link, is at `path`.
bool plain_file_at(const std::filesystem::path& path);

// <QUARN_HOME>/migrations.
std::filesystem::path migrations_folder(const Settings& settings);

// Held around one read-modify-write of the state file; waits while another holds it.
class StateLock {
 public:
  // Throws quarn::Error when the lock file cannot be opened (no folder).
  explicit StateLock(const MigrationFolder& folder);

 private:
  FileLock lock_;
};

// Held while the migration's files are worked on or its tool is waited for.
class ActiveLock {
 public:
  // The lock when it is free now; nothing while another holder has it. Throws
  // quarn::Error when the lock file cannot be opened (no folder).
  [[nodiscard]] static std::optional<ActiveLock> try_take(const MigrationFolder& folder);

  // Waits until the lock is free, looking every kActiveLockPoll on `clock`, at most
  // `limit`; nothing when it is still held then.
  [[nodiscard]] static std::optional<ActiveLock> take_within(const MigrationFolder& folder,
                                                             Clock& clock, Clock::Duration limit);

 private:
  explicit ActiveLock(FileLock lock) : lock_(std::move(lock)) {}

  FileLock lock_;
};

inline constexpr Clock::Duration kActiveLockPoll{100};

}  // namespace quarn::prod
