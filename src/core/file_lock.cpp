/*
 * Takes flock locks on freshly opened descriptors and hands each locked descriptor to a FileLock,
 * which holds the lock by keeping it open. The waiting constructor and the two try forms share
 * take_lock and differ in how they open the file and whether they wait.
 */
#include "core/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/error_text.h"
#include "core/errors.h"

namespace quarn {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_locking(const fs::path& file, const std::string& step, int error_number) {
  throw Error("Cannot lock " + file.string() + ": " + step +
              " failed: " + error_text(error_number));
}

UniqueFd open_lock_file(const fs::path& file, mode_t mode) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, mode));
  if (!fd.is_open()) fail_locking(file, "opening", errno);
  return fd;
}

// flock(2) with `operation`, tried again when a signal interrupts the wait. True when
// the lock was taken, false when LOCK_NB found it held.
bool take_lock(const fs::path& file, const UniqueFd& fd, int operation) {
  // An interrupted call (EINTR) falls through both tests and loops; any other error throws.
  while (::flock(fd.get(), operation) != 0) {
    if (errno == EWOULDBLOCK && (operation & LOCK_NB)) return false;
    if (errno != EINTR) fail_locking(file, "flock", errno);
  }
  return true;
}

// Inode numbers are unique only within one device, so both must match.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

FileLock::FileLock(const fs::path& file, mode_t mode) : fd_(open_lock_file(file, mode)) {
  take_lock(file, fd_, LOCK_EX);
}

std::optional<FileLock> FileLock::try_lock(const fs::path& file, mode_t mode) {
  UniqueFd fd = open_lock_file(file, mode);
  // Returning here closes the new descriptor, which leaves the other holder's lock alone.
  if (!take_lock(file, fd, LOCK_EX | LOCK_NB)) return std::nullopt;
  return FileLock(std::move(fd));
}

std::optional<FileLock> FileLock::try_lock_existing(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.is_open()) {
    // Only a missing file counts as "no lock"; a symbolic link makes open fail because of
    // O_NOFOLLOW, and that throws.
    if (errno == ENOENT) return std::nullopt;
    fail_locking(file, "opening", errno);
  }
  if (!take_lock(file, fd, LOCK_EX | LOCK_NB)) return std::nullopt;
  return FileLock(std::move(fd));
}

bool FileLock::still_named(const fs::path& file) const {
  struct stat locked {};
  struct stat named {};
  // lstat looks at the name itself, so a link put in the file's place counts as a replacement; a
  // failed call also gives false.
  return ::fstat(fd_.get(), &locked) == 0 && ::lstat(file.c_str(), &named) == 0 &&
         same_file(locked, named);
}

}  // namespace quarn
