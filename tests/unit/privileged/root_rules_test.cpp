/*
 * Checks who may replace an entry in a folder, judged from the folder's owner, group and mode, the
 * entry's owner and the calling account. The first test goes through the permission classes and
 * the sticky bit; the second turns such a verdict into the message an administrator reads.
 */
#include "privileged/root_rules.h"

#include <gtest/gtest.h>

namespace quarn::privileged {
namespace {

constexpr uid_t kQuarn = 120;
constexpr gid_t kQuarnGroup = 130;
constexpr gid_t kFmsadmin = 990;
constexpr uid_t kFmserver = 991;
// The caller is in both groups but is not fmserver, so fmserver's folders reach it through the
// group class.
const Account kCaller{kQuarn, {kQuarnGroup, kFmsadmin}};

// FileMaker Server's folders and the ones above them, as an attacker holding the service
// account (a member of fmsadmin) meets them.
TEST(RootRules, AnEntryIsTheCallersToChangeExactlyAsTheKernelDecides) {
  struct Case {
    std::string name;
    FolderStatus folder;
    // Matters in the sticky cases, where write permission alone is not enough to change an entry
    // owned by someone else.
    uid_t entry_owner;
    EntryChanger expected;
  };
  // Changing an entry takes write and search together. In 02775 the group digit 7 has both; 0765
  // gives the group 6, without search, and 0755 gives 5, without write. Only one class applies:
  // owner, else group, else others. An owner counts even at 0500, since it can change the mode of
  // its own folder.
  const Case cases[] = {
      {"root's 0755", {0, 0, 0755}, kFmserver, EntryChanger::kNone},
      {"fmserver's, group-writable for fmsadmin",
       {kFmserver, kFmsadmin, 02775},
       kFmserver,
       EntryChanger::kGroupMayWrite},
      {"fmserver's 2755", {kFmserver, kFmsadmin, 02755}, kFmserver, EntryChanger::kNone},
      {"group write without search", {kFmserver, kFmsadmin, 0765}, kFmserver, EntryChanger::kNone},
      {"group search without write", {kFmserver, kFmsadmin, 0755}, kFmserver, EntryChanger::kNone},
      {"a group the caller is not in", {kFmserver, 4242, 0775}, kFmserver, EntryChanger::kNone},
      {"writable by others", {0, 0, 0757}, kFmserver, EntryChanger::kOthersMayWrite},
      // The group class applies to a member even when others may write and it may not.
      {"others may, the caller's group may not",
       {0, kFmsadmin, 0757},
       kFmserver,
       EntryChanger::kNone},
      {"the caller's own, mode 0500", {kQuarn, kQuarnGroup, 0500}, 0, EntryChanger::kOwnsTheFolder},
      {"sticky /tmp, root's entry", {0, 0, 01777}, 0, EntryChanger::kNone},
      {"sticky /tmp, the caller's entry", {0, 0, 01777}, kQuarn, EntryChanger::kOthersMayWrite},
      {"sticky and group-writable, fmserver's entry",
       {kFmserver, kFmsadmin, 03775},
       kFmserver,
       EntryChanger::kNone},
      {"sticky and group-writable, the caller's entry",
       {kFmserver, kFmsadmin, 03775},
       kQuarn,
       EntryChanger::kGroupMayWrite},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(who_can_change_entry(kCaller, c.folder, c.entry_owner), c.expected) << c.name;
  }
}

TEST(RootRules, TheRefusalNamesTheFolderAndTheFix) {
  // The folder to change comes first and the allowed folder beneath it second, so swapping the
  // arguments would send the administrator to the wrong one.
  EXPECT_EQ(unsafe_root_reason(EntryChanger::kGroupMayWrite, "/opt/FileMaker/FileMaker Server/Data",
                               "/opt/FileMaker/FileMaker Server/Data/Databases"),
            "/opt/FileMaker/FileMaker Server/Data is writable by a group of the calling account, "
            "so the allowed folder /opt/FileMaker/FileMaker Server/Data/Databases beneath it could "
            "be swapped for another: chmod g-w it (docs/install.md)");
  // An empty reason means there is nothing to refuse.
  EXPECT_EQ(unsafe_root_reason(EntryChanger::kNone, "/opt", "/opt/Quarn/commits"), "");
}

}  // namespace
}  // namespace quarn::privileged
