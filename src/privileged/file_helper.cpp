#include "privileged/file_helper.h"

#include <stdio.h>  // renameat
#include <unistd.h>

#include <cerrno>

#include "privileged/file_copy.h"
#include "privileged/refusal.h"

namespace quarn::privileged {
namespace {

constexpr int kOpenToRead = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
constexpr mode_t kHostingMode = 0660;

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "/") + part;
  return text;
}

// A hard link is another name for the file, possibly outside the allowed folders.
void require_single_regular_file(const struct stat& info, const std::string& shown) {
  if (!S_ISREG(info.st_mode)) throw Refusal("not a regular file: " + shown);
  if (info.st_nlink != 1) throw Refusal("more than one link: " + shown);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct stat existing_file(const FolderEntry& entry) {
  const auto info = entry_status(entry);
  if (!info) throw OperationFailure("no such file: " + entry.shown);
  require_single_regular_file(*info, entry.shown);
  return *info;
}

// A target may be absent; one that exists is replaced, so it must be a plain file.
void require_replaceable(const FolderEntry& target) {
  if (const auto info = entry_status(target)) require_single_regular_file(*info, target.shown);
}

// The file opened for reading, checked on its descriptor.
UniqueFd open_source(const FolderEntry& source, struct stat& info) {
  UniqueFd file = open_beneath(source.folder, source.name, kOpenToRead, source.shown);
  info = status_of(file, source.shown);
  require_single_regular_file(info, source.shown);
  return file;
}

// Removes the name only while it still is the file that was checked.
void unlink_if_same(const FolderEntry& entry, const struct stat& checked) {
  const auto now = entry_status(entry);
  if (!now || !same_file(*now, checked))
    throw Refusal("the file changed while it was moved: " + entry.shown);
  if (::unlinkat(entry.folder.get(), entry.name.c_str(), 0) != 0)
    fail_with_errno("remove", entry.shown);
}

// rename cannot cross file systems: copy beside the target, then remove the source name.
// The copy stands under the target's name on disk (replace_with_copy syncs that folder)
// before the source name goes, and the source folder is synced after: a power loss
// leaves the file under one of its two names, never only under the copy's temporary one.
void move_across_devices(const FolderEntry& from, const struct stat& checked,
                         const FolderEntry& to) {
  struct stat info {};
  const UniqueFd file = open_source(from, info);
  if (!same_file(info, checked))
    throw Refusal("the file changed while it was moved: " + from.shown);
  replace_with_copy(file, info, to);
  unlink_if_same(from, checked);
  sync_folder(from.folder, from.shown);
}

}  // namespace

FileHelper::FileHelper(std::vector<Root> roots, uid_t caller_uid, std::vector<Account> guarded)
    : roots_(std::move(roots)), caller_uid_(caller_uid), guarded_(std::move(guarded)) {}

FolderEntry FileHelper::open_entry(const std::string& path) const {
  const Location location = locate(path, roots_);
  UniqueFd root = open_root_folder(location.root->open_path, guarded_);
  if (location.root->kind == RootKind::kCallerTemp)
    root = open_caller_temp(root, location.temp_folder, path);
  if (location.folders.empty()) return {std::move(root), location.name, path};
  return {open_beneath(root, joined(location.folders), O_RDONLY | O_DIRECTORY, path), location.name,
          path};
}

UniqueFd FileHelper::open_caller_temp(const UniqueFd& root, const std::string& name,
                                      const std::string& shown) const {
  UniqueFd folder = open_beneath(root, name, O_RDONLY | O_DIRECTORY, shown);
  if (status_of(folder, shown).st_uid != caller_uid_) {
    throw Refusal("outside the allowed folders (not the caller's temporary folder): " + shown);
  }
  return folder;
}

void FileHelper::remove(const std::string& path) {
  const FolderEntry entry = open_entry(path);
  existing_file(entry);
  if (::unlinkat(entry.folder.get(), entry.name.c_str(), 0) != 0) fail_with_errno("remove", path);
}

void FileHelper::copy(const std::string& source, const std::string& target) {
  const FolderEntry from = open_entry(source);
  const FolderEntry to = open_entry(target);
  struct stat info {};
  const UniqueFd file = open_source(from, info);
  require_replaceable(to);
  replace_with_copy(file, info, to);
}

void FileHelper::move(const std::string& source, const std::string& target) {
  const FolderEntry from = open_entry(source);
  const FolderEntry to = open_entry(target);
  const struct stat checked = existing_file(from);
  require_replaceable(to);
  if (::renameat(from.folder.get(), from.name.c_str(), to.folder.get(), to.name.c_str()) != 0) {
    if (errno != EXDEV) fail_with_errno("move", source);
    move_across_devices(from, checked, to);
    return;
  }
  // The name may have been swapped between the check and the rename: what arrived must be
  // the file that was checked, or it does not stay.
  const auto moved = entry_status(to);
  if (moved && same_file(*moved, checked) && S_ISREG(moved->st_mode) && moved->st_nlink == 1) {
    sync_folder(to.folder, target);
    sync_folder(from.folder, source);
    return;
  }
  if (moved)
    ::unlinkat(to.folder.get(), to.name.c_str(), S_ISDIR(moved->st_mode) ? AT_REMOVEDIR : 0);
  throw Refusal("the file changed while it was moved: " + source);
}

void FileHelper::set_hosting_ownership(const std::string& path, HostingOwner owner) {
  const FolderEntry entry = open_entry(path);
  struct stat info {};
  const UniqueFd file = open_source(entry, info);
  if (::fchown(file.get(), owner.uid, owner.gid) != 0) fail_with_errno("change the owner of", path);
  if (::fchmod(file.get(), kHostingMode) != 0) fail_with_errno("change the mode of", path);
}

}  // namespace quarn::privileged
