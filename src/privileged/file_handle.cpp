/*
 * Opens files and folders so that a symbolic link on the way stops the open, and reads status
 * relative to descriptors already held. open_beneath starts from a folder the caller holds;
 * open_root_folder walks down from "/" and checks every step against the guarded accounts. Errors
 * that mean a link, an escape or a non-folder become a Refusal, others go to fail_with_errno.
 */
#include "privileged/file_handle.h"

#include <unistd.h>

#include <cerrno>

#include "privileged/path_rules.h"
#include "privileged/refusal.h"

#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace quarn::privileged {
namespace {

#if defined(__linux__)
// openat2 checks every part in the kernel, in one step: no link is followed and the
// result cannot lie outside `folder`.
int open_without_links(int folder, const std::string& relative, int flags) {
  open_how how{};
  how.flags = static_cast<__u64>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how));
}
#elif defined(__APPLE__)
// Part by part, each opened with O_NOFOLLOW beneath the one before; ".." never occurs
// (path_parts refuses it), so the walk cannot leave `folder`.
int open_without_links(int folder, const std::string& relative, int flags) {
  const std::vector<std::string> parts = path_parts("/" + relative);
  // The duplicate lets the loop close each descriptor it leaves while the caller's folder stays
  // open.
  int current = ::dup(folder);
  for (size_t i = 0; current >= 0 && i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const int part_flags = last ? flags : O_RDONLY | O_DIRECTORY;
    const int next = ::openat(current, parts[i].c_str(), part_flags | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    ::close(current);
    // close may overwrite errno, and open_beneath still chooses between refusal and failure by it.
    errno = saved;
    current = next;
  }
  return current;
}
#else
#error "the privileged file helper needs Linux or macOS"
#endif

// ELOOP comes from a link, EXDEV from an escape under RESOLVE_BENEATH, ENOTDIR from something
// other than a folder where one is needed.
bool stopped_by_confinement(int error) {
  return error == ELOOP || error == EXDEV || error == ENOTDIR;
}

}  // namespace

UniqueFd open_beneath(const UniqueFd& folder, const std::string& relative, int flags,
                      const std::string& shown) {
  const int fd = open_without_links(folder.get(), relative, flags);
  if (fd >= 0) return UniqueFd(fd);
  if (stopped_by_confinement(errno)) throw Refusal("a link or a file on the way: " + shown);
  fail_with_errno("open", shown);
}

UniqueFd open_root_folder(const std::string& path, const std::vector<Account>& guarded) {
  UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.is_open()) fail_with_errno("open", "/");
  struct stat folder = status_of(current, "/");
  std::string walked;
  for (const std::string& part : path_parts(path)) {
    const std::string above = walked.empty() ? "/" : walked;
    walked += "/" + part;
    UniqueFd next(
        ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.is_open()) {
      if (stopped_by_confinement(errno)) throw Refusal("a link or a file on the way: " + path);
      fail_with_errno("open", walked);
    }
    // Status is taken from the opened descriptor, so the folder judged is the one the walk enters
    // next. For /opt/data, the second round weighs the owner of data against the owner, group and
    // mode of /opt.
    const struct stat entry = status_of(next, walked);
    for (const Account& account : guarded) {
      const EntryChanger changer = who_can_change_entry(
          account, {folder.st_uid, folder.st_gid, folder.st_mode}, entry.st_uid);
      if (changer != EntryChanger::kNone) throw Refusal(unsafe_root_reason(changer, above, path));
    }
    current = std::move(next);
    folder = entry;
  }
  return current;
}

std::optional<struct stat> entry_status(const FolderEntry& entry) {
  struct stat info {};
  if (::fstatat(entry.folder.get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
    return info;
  // Only ENOENT counts as absent; other errors throw, so a failed lookup is not mistaken for a
  // free name.
  if (errno == ENOENT) return std::nullopt;
  fail_with_errno("inspect", entry.shown);
}

struct stat status_of(const UniqueFd& file, const std::string& shown) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) fail_with_errno("inspect", shown);
  return info;
}

}  // namespace quarn::privileged
