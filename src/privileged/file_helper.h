// The work of the privileged file helper: delete, move, copy and re-own one regular file
// inside the allowed folders, as root, on behalf of the service account.
//
// Nothing is resolved by name as root. Each root is opened as a folder handle; an
// argument's folders are opened beneath it without following any link; every check
// ("a regular file with one link") is made on the opened descriptor or on the entry in the
// held folder, never on a path. A copy or a cross-device move writes a new file beside the
// target and renames it over the target, so an existing target is replaced, never written
// through. Throws Refusal or OperationFailure (privileged/refusal.h).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "privileged/file_handle.h"
#include "privileged/path_rules.h"

namespace quarn::privileged {

// Who hosts files: FileMaker Server's account and group.
struct HostingOwner {
  uid_t uid;
  gid_t gid;
};

class FileHelper {
 public:
  // `roots`: the allowed folders. `caller_uid`: the account whose temporary folders (in a
  // kCallerTemp root) are allowed. `guarded`: the accounts that must not be able to swap a
  // root (the caller with its groups, and the service account when root calls).
  FileHelper(std::vector<Root> roots, uid_t caller_uid, std::vector<Account> guarded);

  void remove(const std::string& path);
  void move(const std::string& source, const std::string& target);
  void copy(const std::string& source, const std::string& target);
  // Owner and group `owner`, read and write for both, nothing for others.
  void set_hosting_ownership(const std::string& path, HostingOwner owner);

 private:
  FolderEntry open_entry(const std::string& path) const;
  UniqueFd open_caller_temp(const UniqueFd& root, const std::string& name,
                            const std::string& shown) const;

  std::vector<Root> roots_;
  uid_t caller_uid_;
  std::vector<Account> guarded_;
};

}  // namespace quarn::privileged
