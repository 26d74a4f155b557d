// An exclusive lock shared between processes: a flock(2) on a lock file, held while the
// object lives and released when it goes or when the process dies, whichever comes first.
//
// The lock belongs to the open file description, not to the process or the thread: every
// FileLock opens the file anew, so two FileLocks on the same file exclude each other even
// inside one process (a thread that takes a lock it already holds through another object
// waits for itself forever; try_lock says no). Any thread may take its own FileLock; one
// object is not meant to be used by two threads at once. The descriptor is close-on-exec,
// so a program started with exec never inherits the lock. A child that forks without exec
// shares the holder's description until it exits or execs, and the lock stays held until
// both have let go.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "core/unique_fd.h"

namespace quarn {

class FileLock {
 public:
  // Opens `file` (creating it with `mode`, the process umask applying) and waits until
  // the lock is this object's. Throws quarn::Error naming the file and the system's reason
  // when it cannot be opened or locked.
  FileLock(const std::filesystem::path& file, mode_t mode);

  // The lock when it is free now; nothing while another holder has it. Throws like the
  // waiting form on any other failure.
  [[nodiscard]] static std::optional<FileLock> try_lock(const std::filesystem::path& file,
                                                        mode_t mode);

  // The lock of the file `file` names now, when that file exists and its lock is free;
  // nothing when there is no such file or another holder has the lock. Never creates the
  // file and never follows a symbolic link. Throws like the waiting form otherwise.
  [[nodiscard]] static std::optional<FileLock> try_lock_existing(const std::filesystem::path& file);

  // True while `file` still names the locked file: it was neither removed nor replaced
  // since the lock was taken.
  [[nodiscard]] bool still_named(const std::filesystem::path& file) const;

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;  // lets go of the lock it held before
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() = default;  // closing the descriptor releases the lock

 private:
  explicit FileLock(UniqueFd locked) : fd_(std::move(locked)) {}

  UniqueFd fd_;
};

}  // namespace quarn
