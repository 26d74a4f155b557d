/*
 * Reads the update key after checking the file's type, owner, write bits and size. The checks and
 * the read use one open descriptor, so replacing the path in between cannot swap in a file that
 * was not checked. The first failed check throws, and its reason ends up in the log of
 * trusted_signing_key.
 */
#include "update/signing_key.h"

#include <sys/stat.h>

#include <cerrno>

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

void check_key_file(const std::filesystem::path& file, const struct stat& status, uid_t owner) {
  if (!S_ISREG(status.st_mode)) refuse_key(file, "is not a regular file");
  if (status.st_uid != owner) {
    refuse_key(file, "is owned by uid " + std::to_string(status.st_uid) + ", not by uid " +
                         std::to_string(owner));
  }
  // Mode 0644 passes, while 0664 fails on the group's write bit.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refuse_key(file, "is writable by group or others");
  }
  // A file of exactly 16384 bytes passes, so read_up_to with the same bound does not cut an
  // accepted key short.
  if (status.st_size > static_cast<off_t>(kMaxKeyFileBytes)) refuse_key(file, "is too large");
}

}  // namespace

std::string read_signing_key(const std::filesystem::path& file, uid_t owner) {
  const UniqueFd fd = open_without_following(file);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) refuse_key(file, "cannot be read: " + error_text(errno));
  check_key_file(file, status, owner);
  return read_up_to(fd.get(), kMaxKeyFileBytes, file);
}

}  // namespace quarn::update
