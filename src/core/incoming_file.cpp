/*
 * Carries a file from creation under a temporary name, through writing, to the rename over its
 * target. Content and mode must be set before commit, which gives up the descriptor; renamed_ then
 * tells the destructor whether the temporary name is still its to remove.
 */
#include "core/incoming_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/error_text.h"
#include "core/errors.h"
#include "core/uuid.h"

namespace quarn {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_receiving(const fs::path& file, const std::string& step, int error_number) {
  throw Error("Cannot replace " + file.string() + ": " + step +
              " failed: " + error_text(error_number));
}

// The folder holding `file`, as open(2) takes it.
fs::path folder_of(const fs::path& file) {
  // A bare name such as "a.txt" has no parent path, and an empty path cannot be opened.
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// Makes the folder's latest change (the rename) survive a crash.
void sync_folder_of(const fs::path& file) {
  const fs::path folder = folder_of(file);
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.is_open() || ::fsync(fd.get()) != 0) {
    fail_receiving(file, "syncing the folder " + folder.string(), errno);
  }
}

}  // namespace

IncomingFile::IncomingFile(const fs::path& target, mode_t mode)
    : target_(target),
      path_(folder_of(target) /
            ("." + target.filename().string() + "." + random_uuid_v4() + ".tmp")),
      fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode)) {
  // Throwing here skips the destructor, so a file that already had this name is not unlinked.
  if (!fd_.is_open())
    fail_receiving(target_, "creating the temporary file " + path_.string(), errno);
}

IncomingFile::~IncomingFile() {
  if (!renamed_) ::unlink(path_.c_str());
}

void IncomingFile::write_all(std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd_.get(), content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so EIO stands in for the reason.
    if (written <= 0)
      fail_receiving(target_, "writing " + path_.string(), written < 0 ? errno : EIO);
    // write may take only part: after 4 of 10 bytes, the loop goes on with the other 6.
    content.remove_prefix(static_cast<size_t>(written));
  }
}

void IncomingFile::set_mode(mode_t mode) {
  if (::fchmod(fd_.get(), mode) != 0) {
    fail_receiving(target_, "changing the mode of " + path_.string(), errno);
  }
}

void IncomingFile::commit() {
  if (::fsync(fd_.get()) != 0) fail_receiving(target_, "syncing " + path_.string(), errno);
  // Released first so that fd_ does not close the same number again; close is checked because it
  // can report a late write error.
  if (::close(fd_.release()) != 0) fail_receiving(target_, "closing " + path_.string(), errno);
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    fail_receiving(target_, "renaming " + path_.string() + " over it", errno);
  }
  // Set before the folder sync: if that throws, the new file already stands at the target and the
  // temporary name is gone.
  renamed_ = true;
  sync_folder_of(target_);
}

}  // namespace quarn
