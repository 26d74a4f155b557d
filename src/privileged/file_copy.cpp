/*
 * Copies an open file into a temporary file next to the target and renames that over it. NewFile
 * ties the temporary name to a scope: until rename_over_target succeeds, leaving the scope by an
 * exception unlinks it. The order is bytes, mode, fsync, rename, folder sync; renaming before the
 * fsync could leave the target's name on incomplete data after a crash.
 */
#include "privileged/file_copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "core/error_text.h"
#include "privileged/refusal.h"

namespace quarn::privileged {
namespace {

constexpr size_t kChunk = size_t{1} << 20;
constexpr int kNameAttempts = 100;

// The umask can only be read by setting it, so it is 0 for a moment in the whole process; this
// relies on no other thread creating files meanwhile.
mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// A new file beside the target, created private; removed again unless kept.
class NewFile {
 public:
  // O_EXCL creates the name or fails, so a leftover is not reused: if attempt 0 meets EEXIST,
  // attempt 1 is tried. Any other error ends the loop at once.
  explicit NewFile(const FolderEntry& target) : target_(target) {
    for (int attempt = 0; attempt < kNameAttempts && handle_.get() < 0; ++attempt) {
      name_ = ".quarn-copy-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
      handle_ = UniqueFd(::openat(target.folder.get(), name_.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (handle_.get() < 0 && errno != EEXIST) break;
    }
    if (handle_.get() < 0) fail_with_errno("create a file beside", target.shown);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    if (!kept_) ::unlinkat(target_.folder.get(), name_.c_str(), 0);
  }

  int fd() const { return handle_.get(); }
  void rename_over_target() {
    if (::renameat(target_.folder.get(), name_.c_str(), target_.folder.get(),
                   target_.name.c_str()) != 0) {
      fail_with_errno("replace", target_.shown);
    }
    kept_ = true;
  }

 private:
  // Borrowed: the destructor may still unlink through its folder, so the target must outlive this
  // object.
  const FolderEntry& target_;
  UniqueFd handle_;
  std::string name_;
  bool kept_ = false;
};

void write_all(int fd, const char* data, size_t size, const std::string& shown) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure too, or the loop might never end.
    if (written <= 0) fail_with_errno("write", shown);
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void copy_bytes(int from, int to, const std::string& source_shown,
                const std::string& target_shown) {
  std::vector<char> buffer(kChunk);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail_with_errno("read", source_shown);
    if (got == 0) return;
    write_all(to, buffer.data(), static_cast<size_t>(got), target_shown);
  }
}

}  // namespace

void replace_with_copy(const UniqueFd& source, const struct stat& info, const FolderEntry& target) {
  NewFile copy(target);
  copy_bytes(source.get(), copy.fd(), "the source of " + target.shown, target.shown);
  // fchmod ignores the umask, so it is applied by hand: source mode 04775 with umask 022 gives
  // 0755.
  if (::fchmod(copy.fd(), info.st_mode & 0777 & ~current_umask()) != 0)
    fail_with_errno("set the mode of", target.shown);
  if (::fsync(copy.fd()) != 0) fail_with_errno("sync", target.shown);
  copy.rename_over_target();
  sync_folder(target.folder, target.shown);
}

void sync_folder(const UniqueFd& folder, const std::string& shown) {
  if (::fsync(folder.get()) == 0) return;
  const std::string reason = error_text(errno);
  std::fprintf(stderr, "warning: could not sync the folder of %s: %s\n", shown.c_str(),
               reason.c_str());
}

}  // namespace quarn::privileged
