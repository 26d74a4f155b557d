#include "privileged/root_rules.h"

#include <sys/stat.h>

#include <algorithm>

namespace quarn::privileged {
namespace {

constexpr mode_t kWriteAndSearch = 03;  // of one class's three bits: w and x

bool may_write_and_search(mode_t class_bits) {
  return (class_bits & kWriteAndSearch) == kWriteAndSearch;
}

}  // namespace

EntryChanger who_can_change_entry(const Account& account, const FolderStatus& folder,
                                  uid_t entry_owner) {
  if (account.uid == folder.owner) return EntryChanger::kOwnsTheFolder;
  const bool in_group =
      std::find(account.groups.begin(), account.groups.end(), folder.group) != account.groups.end();
  // The first class that applies decides, even when a later one would allow more.
  const mode_t class_bits = in_group ? (folder.mode >> 3) & 07 : folder.mode & 07;
  if (!may_write_and_search(class_bits)) return EntryChanger::kNone;
  // In a sticky folder only the owner of an entry (or of the folder) may rename it.
  if ((folder.mode & S_ISVTX) != 0 && entry_owner != account.uid) return EntryChanger::kNone;
  return in_group ? EntryChanger::kGroupMayWrite : EntryChanger::kOthersMayWrite;
}

std::string unsafe_root_reason(EntryChanger changer, const std::string& folder,
                               const std::string& root) {
  std::string how;
  std::string fix;
  switch (changer) {
    case EntryChanger::kOwnsTheFolder:
      how = "belongs to the calling account";
      fix = "give it to root or to FileMaker Server's account";
      break;
    case EntryChanger::kGroupMayWrite:
      how = "is writable by a group of the calling account";
      fix = "chmod g-w it";
      break;
    case EntryChanger::kOthersMayWrite:
      how = "is writable by others";
      fix = "chmod o-w it";
      break;
    case EntryChanger::kNone:
      return "";
  }
  return folder + " " + how + ", so the allowed folder " + root +
         " beneath it could be swapped for another: " + fix + " (docs/install.md)";
}

}  // namespace quarn::privileged
