// Descriptors for the privileged file helper, and the one way it opens a name: beneath a
// folder it holds open, following no symbolic link on the way or at the end (a link is
// refused, not resolved). Roots are opened the same way from "/", so a root that is or
// passes through a link is refused too.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/unique_fd.h"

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

// Opens the absolute folder `path`, refusing it when any part of it is a link.
UniqueFd open_root_folder(const std::string& path);

// fstat of an open descriptor; OperationFailure when it fails.
struct stat status_of(const UniqueFd& file, const std::string& shown);

}  // namespace quarn::privileged
