// Descriptors for the privileged file helper, and the one way it opens a name: beneath a
// folder it holds open, following no symbolic link on the way or at the end (a link is
// refused, not resolved). Roots are opened from "/" one part at a time, so a root that is
// or passes through a link is refused too, and so is one that an account the helper guards
// against could swap (privileged/root_rules.h).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "core/unique_fd.h"
#include "privileged/root_rules.h"

namespace quarn::privileged {

// A name in a folder held open: where a file is, or is to be, without its path.
struct FolderEntry {
  UniqueFd folder;
  std::string name;
  std::string shown;  // the path as the caller named it, for messages
};

// The entry's status without following a link at its name; nothing when it is absent.
std::optional<struct stat> entry_status(const FolderEntry& entry);

// Opens `relative` (plain names joined by "/") beneath the open folder `folder`. `shown` is
// the path as the caller named it, for messages. Throws Refusal when a link, a non-folder
// on the way or an escape from `folder` stops it, OperationFailure on any other error.
UniqueFd open_beneath(const UniqueFd& folder, const std::string& relative, int flags,
                      const std::string& shown);

// Opens the absolute folder `path` from "/", one part at a time, each with O_NOFOLLOW and
// O_DIRECTORY. Refuses it when any part is a link or not a folder, or when one of `guarded`
// could rename or replace any part of it in the folder above.
UniqueFd open_root_folder(const std::string& path, const std::vector<Account>& guarded);

// fstat of an open descriptor; OperationFailure when it fails.
struct stat status_of(const UniqueFd& file, const std::string& shown);

}  // namespace quarn::privileged
