// Whether an account can change what a path names: the rule by which the privileged file
// helper refuses a root that the calling account could swap for another folder. The rule is
// the kernel's for renaming or removing an entry: write and search permission on its folder
// (by the first class of the folder's mode bits that applies: owner, group, others), unless
// the folder is sticky and the account owns neither the folder nor the entry; the owner of
// a folder can always give itself that permission. Access control lists are not read.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quarn::privileged {

// An account the helper must not let steer root: its uid and every group it is in.
struct Account {
  uid_t uid = 0;
  std::vector<gid_t> groups;
};

// The owner, group and mode of a folder on a root's path.
struct FolderStatus {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
};

// How `account` could rename, remove or replace an entry (owned by `entry_owner`) of a
// folder; kNone when it cannot.
enum class EntryChanger {
  kNone,
  kOwnsTheFolder,   // it may chmod the folder and then change its entries
  kGroupMayWrite,   // a group it is in may write the folder
  kOthersMayWrite,  // everyone may write the folder
};

EntryChanger who_can_change_entry(const Account& account, const FolderStatus& folder,
                                  uid_t entry_owner);

// Why `folder` (its path) makes the root `root` unsafe, with the fix, for the refusal.
std::string unsafe_root_reason(EntryChanger changer, const std::string& folder,
                               const std::string& root);

}  // namespace quarn::privileged
