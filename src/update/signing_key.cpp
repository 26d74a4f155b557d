/*
 * Walks from "/" to the key one folder at a time, opening each part relative to the descriptor of
 * the folder just checked. Owner, mode and type are read from the open descriptors and not looked
 * up again by path, so what was checked is what the next step uses. The first part that fails a
 * check ends the walk with an exception naming the key and the reason.
 */
#include "update/signing_key.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "core/error_text.h"
#include "core/errors.h"
#include "update/bounded_file.h"

namespace quarn::update {
namespace {

// A PEM public key is a few hundred bytes; anything much larger is not one.
constexpr size_t kMaxKeyFileBytes = size_t{16} * 1024;

[[noreturn]] void refuse_key(const std::filesystem::path& file, const std::string& reason) {
  throw Error("The update key " + file.string() + " " + reason);
}

struct stat status_of(int fd, const std::filesystem::path& file) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) refuse_key(file, "cannot be read: " + error_text(errno));
  return status;
}

// A folder on the key's path: nobody but root and `owner` may rename or replace what is in it.
void check_folder(const std::filesystem::path& file, const std::filesystem::path& folder,
                  const struct stat& status, uid_t owner) {
  const std::string where = "is in " + folder.string() + ", which ";
  if (!S_ISDIR(status.st_mode)) refuse_key(file, where + "is not a folder");
  // A folder may belong to root or to `owner`, whereas the key file itself must belong to `owner`.
  if (status.st_uid != 0 && status.st_uid != owner) {
    refuse_key(file, where + "is owned by uid " + std::to_string(status.st_uid));
  }
  // Mode 0755 passes, 0775 is refused, and 01777 passes because of its sticky bit.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
    refuse_key(file, where + "is writable by group or others");
  }
}

void check_key_file(const std::filesystem::path& file, const struct stat& status, uid_t owner) {
  if (!S_ISREG(status.st_mode)) refuse_key(file, "is not a regular file");
  if (status.st_uid != owner) {
    refuse_key(file, "is owned by uid " + std::to_string(status.st_uid) + ", not by uid " +
                         std::to_string(owner));
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refuse_key(file, "is writable by group or others");
  }
  if (status.st_size > static_cast<off_t>(kMaxKeyFileBytes)) refuse_key(file, "is too large");
}

// The parts of `file` below "/", refused unless it is absolute and plain.
std::vector<std::string> path_parts(const std::filesystem::path& file) {
  if (!file.is_absolute()) refuse_key(file, "is not an absolute path");
  std::vector<std::string> parts;
  for (const std::filesystem::path& part : file.relative_path()) {
    // A trailing slash shows up as an empty last part, so "/etc/quarn/" is refused here; "/" alone
    // gives no parts and is refused after the loop.
    if (part == "." || part == ".." || part.empty()) refuse_key(file, "is not a plain path");
    parts.push_back(part.string());
  }
  if (parts.empty()) refuse_key(file, "is not a file");
  return parts;
}

}  // namespace

std::string read_signing_key(const std::filesystem::path& file, uid_t owner) {
  const std::vector<std::string> parts = path_parts(file);
  std::filesystem::path folder = "/";
  UniqueFd parent(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.is_open()) refuse_key(file, "cannot be reached: " + error_text(errno));
  check_folder(file, folder, status_of(parent.get(), file), owner);
  // The last part is left out, as it is the key file and not a folder: for "/a/b/key.pem" this
  // loop checks "a" and "b".
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    folder /= parts[i];
    UniqueFd next(
        ::openat(parent.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.is_open()) {
      // Which of the two codes a link gives can depend on the system, so one message covers both
      // cases.
      const bool not_a_folder = errno == ELOOP || errno == ENOTDIR;
      refuse_key(file, "is in " + folder.string() + ", which " +
                           (not_a_folder ? std::string("is a link or not a folder")
                                         : "cannot be opened: " + error_text(errno)));
    }
    check_folder(file, folder, status_of(next.get(), file), owner);
    parent = std::move(next);
  }
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before check_key_file
  // could refuse it as not a regular file.
  const UniqueFd fd(
      ::openat(parent.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.is_open() && errno == ENOENT) refuse_key(file, "is missing");
  if (!fd.is_open()) refuse_key(file, "cannot be opened: " + error_text(errno));
  check_key_file(file, status_of(fd.get(), file), owner);
  return read_up_to(fd.get(), kMaxKeyFileBytes, file);
}

}  // namespace quarn::update
