// The privileged file helper's library, as root, against a small tree with its own roots:
// commits/ and Databases/ stand for fixed roots, tmp/ for the temporary root, outside/
// for everything an attacker holding the service account would like root to touch.
#include "privileged/file_helper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "privileged/file_copy.h"
#include "privileged/refusal.h"
#include "support/other_file_system.h"
#include "support/temp_folder.h"

namespace quarn::privileged {
namespace {

namespace fs = std::filesystem;
using Action = std::function<void(FileHelper&)>;

// Drives the file helper as root over a small tree in a temporary folder and checks both what it
// does and what it refuses. The fixture creates the roots, one known file outside them and one
// temporary folder owned by the caller's uid. Refusal tests hand named actions to a shared check,
// which runs each on a new helper and then looks at the outside folder; a test that adds entries
// there must first raise the expected count. Two tests call the replacement step directly, to
// reach states the helper's own checks would stop. Without uid 0 the tests are skipped.
constexpr uid_t kCaller = 45990;
constexpr gid_t kCallerGroup = 45993;  // stands for fmsadmin, of which the caller is a member
// These ids differ from each other and from the caller's, so a swapped uid and gid or a wrong
// owner shows.
constexpr HostingOwner kHosting{45991, 45992};

// Uses lstat, so a link is described itself and not its target. For a missing path it records a
// failure and returns zeros, in which st_uid looks like root's.
struct stat link_status(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

class FileHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (ownership, foreign temporary folders)";
    for (const char* folder : {"commits", "Databases", "tmp/Mine", "tmp/Theirs", "outside"}) {
      fs::create_directories(base() / folder);
    }
    // Only this folder goes to the caller; tmp/Theirs and tmp itself stay with root.
    ASSERT_EQ(::chown((base() / "tmp/Mine").c_str(), kCaller, kCaller), 0);
    write("outside/secret", "secret");
  }

  const fs::path& base() const { return tree_.path(); }
  fs::path at(const std::string& relative) const { return base() / relative; }
  std::string path(const std::string& relative) const { return at(relative).string(); }
  fs::path write(const std::string& relative, const std::string& content) const {
    return tree_.write(relative, content);
  }
  static std::string read(const fs::path& file) { return testing::TempFolder::read(file); }

  FileHelper helper() const {
    return FileHelper({{path("commits"), path("commits"), RootKind::kFixed},
                       {path("Databases"), path("Databases"), RootKind::kFixed},
                       {path("tmp"), path("tmp"), RootKind::kCallerTemp}},
                      kCaller, {guarded_caller()});
  }
  // The second group is what makes a folder writable by kCallerGroup count as one the caller can
  // change.
  static Account guarded_caller() { return {kCaller, {kCaller, kCallerGroup}}; }

  // Runs every action, expecting each to be refused; the outside stays as it was.
  void expect_refused(const std::vector<std::pair<std::string, Action>>& cases) {
    for (const auto& [name, action] : cases) {
      FileHelper files = helper();
      // Only a Refusal passes: an OperationFailure would mean that the helper had accepted the
      // path and then failed at the work.
      EXPECT_THROW(action(files), Refusal) << name;
    }
    EXPECT_EQ(read(at("outside/secret")), "secret");
    const struct stat secret = link_status(at("outside/secret"));
    EXPECT_EQ(secret.st_uid, 0u);
    EXPECT_EQ(secret.st_mode & 07777, 0644u & ~current_mask());
    // Counts direct entries only; a file added in a subfolder of outside needs a check of its own.
    EXPECT_EQ(std::distance(fs::directory_iterator(at("outside")), {}), outside_entries_)
        << "nothing new outside";
  }

  // The mask can only be read by setting one, so it is set to 0 and put back at once. Nothing else
  // in the process may create files between the two calls.
  static mode_t current_mask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }

  testing::TempFolder tree_;
  long outside_entries_ = 1;
};

TEST_F(FileHelperTest, DoesItsFourJobsInsideTheRoots) {
  write("Databases/Sales.fmp12", "fmp12 data");
  ::chmod(path("Databases/Sales.fmp12").c_str(), 04750);
  // Root owns these inner folders, yet the copy must work: what counts is the owner of the first
  // folder below tmp, here tmp/Mine.
  fs::create_directories(at("tmp/Mine/Backup_2026-12-15/Databases"));  // FileMaker Server's
  FileHelper files = helper();
  files.copy(path("Databases/Sales.fmp12"),
             path("tmp/Mine/Backup_2026-12-15/Databases/Sales.fmp12"));
  EXPECT_EQ(read(at("tmp/Mine/Backup_2026-12-15/Databases/Sales.fmp12")), "fmp12 data");
  // From 04750 the set-user-id bit 04000 goes and 0750 stays, less what the umask takes; a umask
  // of 077 would leave 0700.
  EXPECT_EQ(link_status(at("tmp/Mine/Backup_2026-12-15/Databases/Sales.fmp12")).st_mode & 07777,
            0750u & ~current_mask())
      << "the source's permission bits, without set-id bits";
  EXPECT_TRUE(fs::exists(at("Databases/Sales.fmp12")));

  // Gives the move an existing target, which it has to replace.
  write("commits/Sales_main_abc123.fmp12", "older version");
  files.move(path("tmp/Mine/Backup_2026-12-15/Databases/Sales.fmp12"),
             path("commits/Sales_main_abc123.fmp12"));
  EXPECT_EQ(read(at("commits/Sales_main_abc123.fmp12")), "fmp12 data");
  EXPECT_FALSE(fs::exists(at("tmp/Mine/Backup_2026-12-15/Databases/Sales.fmp12")));

  files.set_hosting_ownership(path("commits/Sales_main_abc123.fmp12"), kHosting);
  const struct stat owned = link_status(at("commits/Sales_main_abc123.fmp12"));
  EXPECT_EQ(owned.st_uid, kHosting.uid);
  EXPECT_EQ(owned.st_gid, kHosting.gid);
  // A fixed mode, whatever the file had before: here it came with the bits of 0750.
  EXPECT_EQ(owned.st_mode & 07777, 0660u);

  files.remove(path("commits/Sales_main_abc123.fmp12"));
  EXPECT_FALSE(fs::exists(at("commits/Sales_main_abc123.fmp12")));
  EXPECT_EQ(std::distance(fs::directory_iterator(at("commits")), {}), 0)
      << "no temporary name left";
}

// The swap of the issue: with FileMaker Server's Data folder writable by a group of the
// caller, it renames Data/Databases away and a folder of fmserver's 0600 files into its
// place, then has root re-own one of them. Every root whose path it could change that way
// is refused before anything is touched; the same tree with Data not group-writable works.
TEST_F(FileHelperTest, RefusesARootWhoseFoldersAboveTheCallerCanChange) {
  fs::create_directories(at("Data/Databases"));
  fs::create_directories(at("Data/Private"));
  write("Data/Private/secret.fmp12", "fmserver's only");
  ASSERT_EQ(::chmod(path("Data/Private/secret.fmp12").c_str(), 0600), 0);
  ASSERT_EQ(::chown(path("Data").c_str(), kHosting.uid, kCallerGroup), 0);
  const auto data_helper = [&] {
    return FileHelper({{path("Data/Databases"), path("Data/Databases"), RootKind::kFixed}}, kCaller,
                      {guarded_caller()});
  };
  // The caller's part of the attack, done here by root on its behalf.
  fs::rename(at("Data/Databases"), at("Data/Away"));
  // Now the allowed root's path names the folder that holds secret.fmp12.
  fs::rename(at("Data/Private"), at("Data/Databases"));
  // Two ways to make Data writable for the caller: through its group with 02775, and through the
  // bits for others with 0757, where the group is root's.
  const struct {
    mode_t mode;
    gid_t group;
  } loose_modes[] = {{02775, kCallerGroup}, {0757, 0}};
  for (const auto& loose : loose_modes) {
    ASSERT_EQ(::chown(path("Data").c_str(), kHosting.uid, loose.group), 0);
    ASSERT_EQ(::chmod(path("Data").c_str(), loose.mode), 0);
    // Building the helper is not expected to throw; the refusal comes when a root is used.
    FileHelper files = data_helper();
    EXPECT_THROW(files.set_hosting_ownership(path("Data/Databases/secret.fmp12"), kHosting),
                 Refusal)
        << std::oct << loose.mode;
    EXPECT_THROW(files.copy(path("Data/Databases/secret.fmp12"), path("Data/Databases/copy.fmp12")),
                 Refusal);
  }
  const struct stat secret = link_status(at("Data/Databases/secret.fmp12"));
  // Still root's, who created the file, so no attempt above changed the owner.
  EXPECT_EQ(secret.st_uid, 0u);
  EXPECT_EQ(secret.st_mode & 07777, 0600u);
  EXPECT_FALSE(fs::exists(at("Data/Databases/copy.fmp12")));
  // Above the root too: a folder the caller owns anywhere on the path.
  ASSERT_EQ(::chmod(path("Data").c_str(), 02755), 0);
  // Mode 02755 lets only the owner write, so here ownership alone is the reason to refuse.
  ASSERT_EQ(::chown(path("Data").c_str(), kCaller, kCallerGroup), 0);
  FileHelper owned = data_helper();
  EXPECT_THROW(owned.remove(path("Data/Databases/secret.fmp12")), Refusal);

  // Only the owner changes back and the mode stays 02755. The same call now succeeds, which shows
  // that the refusals came from the state of Data and not from the file or its path.
  ASSERT_EQ(::chown(path("Data").c_str(), kHosting.uid, kCallerGroup), 0);
  FileHelper files = data_helper();
  files.set_hosting_ownership(path("Data/Databases/secret.fmp12"), kHosting);
  EXPECT_EQ(link_status(at("Data/Databases/secret.fmp12")).st_uid, kHosting.uid)
      << "with Data not writable by the caller, its root is used";
}

// A real folder "d<LF>", a link "d" to the outside and a link "e" to "d<LF>": a check that
// loses the trailing line feed looks at commits/d/pwn and writes through commits/e/pwn.
TEST_F(FileHelperTest, RefusesTheTrailingLineFeedFolderTrick) {
  fs::create_directory(at("commits/d\n"));
  write("commits/d\n/victim", "inside");
  fs::create_symlink(at("outside"), at("commits/d"));
  // The target is relative, so e leads to the real folder inside commits, not to the outside.
  fs::create_symlink("d\n", at("commits/e"));
  write("commits/payload", "quarn ALL=(ALL) NOPASSWD: ALL");
  const std::string through = path("commits/e");
  // The folder "d\n" holds no file named secret, so following e would end in an OperationFailure
  // for a missing file. A Refusal shows that the link itself stopped the action.
  expect_refused({
      {"copy", [&](FileHelper& f) { f.copy(path("commits/payload"), through + "/pwn"); }},
      {"move", [&](FileHelper& f) { f.move(path("commits/payload"), through + "/pwn"); }},
      {"delete", [&](FileHelper& f) { f.remove(through + "/secret"); }},
      {"own", [&](FileHelper& f) { f.set_hosting_ownership(through + "/secret", kHosting); }},
      {"copy out", [&](FileHelper& f) { f.copy(through + "/secret", path("commits/stolen")); }},
      {"copy by the name a check would have seen",
       [&](FileHelper& f) { f.copy(path("commits/payload"), path("commits/d") + "/pwn"); }},
  });
  // The shared check looks only at outside, so a copy that landed in commits has to be looked for
  // here.
  EXPECT_FALSE(fs::exists(at("commits/stolen")));
}

TEST_F(FileHelperTest, RefusesLinksOnTheWayAndAtTheEnd) {
  write("commits/payload", "payload");
  fs::create_symlink(at("outside/secret"), at("commits/link.fmp12"));
  fs::create_symlink(at("outside"), at("commits/folder-link"));
  // Leads to a folder the caller may use, and is still refused because it is a link.
  fs::create_symlink(at("tmp/Mine"), at("tmp/Mine-link"));
  write("outside/deeper/kept",
        "kept");  // a link in the middle of the way, not only the last folder
  // The entries are now secret and deeper.
  outside_entries_ = 2;
  expect_refused({
      {"delete a link", [&](FileHelper& f) { f.remove(path("commits/link.fmp12")); }},
      {"delete through a link",
       [&](FileHelper& f) { f.remove(path("commits/folder-link/secret")); }},
      {"copy from a link",
       [&](FileHelper& f) { f.copy(path("commits/link.fmp12"), path("commits/copy")); }},
      {"copy onto a link",
       [&](FileHelper& f) { f.copy(path("commits/payload"), path("commits/link.fmp12")); }},
      {"copy through a link",
       [&](FileHelper& f) { f.copy(path("commits/payload"), path("commits/folder-link/new")); }},
      {"move a link",
       [&](FileHelper& f) { f.move(path("commits/link.fmp12"), path("Databases/x")); }},
      {"move onto a link",
       [&](FileHelper& f) { f.move(path("commits/payload"), path("commits/link.fmp12")); }},
      {"own a link",
       [&](FileHelper& f) { f.set_hosting_ownership(path("commits/link.fmp12"), kHosting); }},
      {"delete through a link mid-way",
       [&](FileHelper& f) { f.remove(path("commits/folder-link/deeper/kept")); }},
      {"copy through a link mid-way",
       [&](FileHelper& f) {
         f.copy(path("commits/payload"), path("commits/folder-link/deeper/new"));
       }},
      {"own through a link",
       [&](FileHelper& f) {
         f.set_hosting_ownership(path("commits/folder-link/secret"), kHosting);
       }},
      {"a temporary folder by a link",
       [&](FileHelper& f) { f.copy(path("commits/payload"), path("tmp/Mine-link/x")); }},
  });
  // Moving a file onto the link by rename would replace the link and leave its target untouched,
  // which the check of outside would not notice.
  EXPECT_TRUE(fs::is_symlink(at("commits/link.fmp12"))) << "the link itself stays";
  EXPECT_EQ(read(at("outside/deeper/kept")), "kept");
  EXPECT_FALSE(fs::exists(at("outside/deeper/new")));
  // The refused moves must not have taken their source away.
  EXPECT_EQ(read(at("commits/payload")), "payload");
}

TEST_F(FileHelperTest, RefusesARootThatIsALink) {
  fs::create_symlink(at("outside"), at("linked-root"));
  // Needs a helper of its own, since the linked folder is not among the fixture's roots.
  FileHelper files({{path("linked-root"), path("linked-root"), RootKind::kFixed}}, kCaller,
                   {guarded_caller()});
  EXPECT_THROW(files.remove(path("linked-root/secret")), Refusal);
  EXPECT_TRUE(fs::exists(at("outside/secret")));
}

TEST_F(FileHelperTest, RefusesHardLinkedFilesAndFoldersAsFiles) {
  write("commits/payload", "payload");
  // Both names share one inode, so changing owner, mode or content through commits would change
  // outside/secret too. The count for outside stays 1, as the new name is in commits.
  fs::create_hard_link(at("outside/secret"), at("commits/shared.fmp12"));
  fs::create_directories(at("commits/folder/inner"));
  expect_refused({
      {"copy a shared source",
       [&](FileHelper& f) { f.copy(path("commits/shared.fmp12"), path("commits/copy")); }},
      {"copy onto a shared target",
       [&](FileHelper& f) { f.copy(path("commits/payload"), path("commits/shared.fmp12")); }},
      {"move a shared source",
       [&](FileHelper& f) { f.move(path("commits/shared.fmp12"), path("commits/moved")); }},
      {"move onto a shared target",
       [&](FileHelper& f) { f.move(path("commits/payload"), path("commits/shared.fmp12")); }},
      {"delete a shared file", [&](FileHelper& f) { f.remove(path("commits/shared.fmp12")); }},
      {"own a shared file",
       [&](FileHelper& f) { f.set_hosting_ownership(path("commits/shared.fmp12"), kHosting); }},
      {"copy onto a folder",
       [&](FileHelper& f) { f.copy(path("commits/payload"), path("commits/folder")); }},
      {"move onto a folder",
       [&](FileHelper& f) { f.move(path("commits/payload"), path("commits/folder")); }},
      {"delete a folder", [&](FileHelper& f) { f.remove(path("commits/folder")); }},
  });
  // The one entry is inner; a copy placed inside the folder, as cp would do it, would make two.
  EXPECT_EQ(std::distance(fs::directory_iterator(at("commits/folder")), {}), 1)
      << "nothing written into it";
  EXPECT_EQ(read(at("commits/payload")), "payload");
}

TEST_F(FileHelperTest, AllowsOnlyTheCallersOwnTemporaryFolders) {
  write("commits/payload", "payload");
  fs::create_directories(at("tmp/Mine/a/b/c"));
  FileHelper files = helper();
  EXPECT_NO_THROW(files.copy(path("commits/payload"), path("tmp/Mine/a/b/c/deep.fmp12")));
  EXPECT_THROW(files.copy(path("commits/payload"), path("tmp/Theirs/x.fmp12")), Refusal);
  // Directly in tmp there is no folder of the caller's in between, so the path is refused.
  EXPECT_THROW(files.copy(path("commits/payload"), path("tmp/loose.fmp12")), Refusal);
  // A caller with another uid, for whom tmp/Mine is a stranger's folder.
  FileHelper someone_else({{path("tmp"), path("tmp"), RootKind::kCallerTemp}}, kCaller + 1,
                          {{kCaller + 1, {kCaller + 1}}});
  EXPECT_THROW(someone_else.remove(path("tmp/Mine/a/b/c/deep.fmp12")), Refusal);
  EXPECT_FALSE(fs::exists(at("tmp/Theirs/x.fmp12")));
  EXPECT_FALSE(fs::exists(at("tmp/loose.fmp12")));
  EXPECT_TRUE(fs::exists(at("tmp/Mine/a/b/c/deep.fmp12")));
}

// The check "one link" and the replacement are two steps; a hard link made in between must
// still not see the new content: the copy takes the target's name, never its inode.
TEST_F(FileHelperTest, AReplacedTargetIsNeverWrittenThrough) {
  write("commits/payload", "new content");
  write("Databases/Target.fmp12", "old content");
  // With two links the helper would refuse this target, so replace_with_copy() is called directly,
  // as if the link had been made after the check.
  fs::create_hard_link(at("Databases/Target.fmp12"), at("outside/linked"));
  outside_entries_ = 2;
  UniqueFd source(::open(path("commits/payload").c_str(), O_RDONLY));
  UniqueFd folder(::open(path("Databases").c_str(), O_RDONLY | O_DIRECTORY));
  // The folder descriptor is moved into the target, while source stays owned by this test.
  replace_with_copy(source, link_status(at("commits/payload")),
                    {std::move(folder), "Target.fmp12", "Target"});
  EXPECT_EQ(read(at("Databases/Target.fmp12")), "new content");
  // The old inode lives on under its other name, with its content unchanged.
  EXPECT_EQ(read(at("outside/linked")), "old content");

  // The same through the helper, with the old target held open instead of linked.
  write("Databases/Held.fmp12", "old content");
  // An open descriptor keeps the old inode readable after its name has gone to the new file.
  UniqueFd held(::open(path("Databases/Held.fmp12").c_str(), O_RDONLY));
  helper().copy(path("commits/payload"), path("Databases/Held.fmp12"));
  EXPECT_EQ(read(at("Databases/Held.fmp12")), "new content");
  char buffer[32] = {};
  // Old and new text are both 11 bytes long, so only the content can tell them apart. Reading the
  // new text here would mean that the old inode had been written.
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(::pread(held.get(), buffer, sizeof buffer, 0))),
            "old content");
}

// A target swapped for a folder after it was checked: the rename fails, the folder is
// left as it was and the new file beside it goes again.
TEST_F(FileHelperTest, AFailedReplacementLeavesNoTemporaryName) {
  write("commits/payload", "payload");
  // Creates Target.fmp12 as a folder with a file in it; a plain file cannot be renamed over a
  // folder.
  write("Databases/Target.fmp12/inside", "kept");
  UniqueFd source(::open(path("commits/payload").c_str(), O_RDONLY));
  UniqueFd folder(::open(path("Databases").c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_THROW(replace_with_copy(source, link_status(at("commits/payload")),
                                 {std::move(folder), "Target.fmp12", "Target"}),
               OperationFailure);
  EXPECT_EQ(read(at("Databases/Target.fmp12/inside")), "kept");
  // The one entry is the folder itself; a leftover temporary file would make two.
  EXPECT_EQ(std::distance(fs::directory_iterator(at("Databases")), {}), 1);
}

TEST_F(FileHelperTest, AMissingSourceIsAFailureNotARefusal) {
  // The path lies in an allowed root and passes the rules, so only the missing file stops the
  // work.
  EXPECT_THROW(helper().copy(path("commits/absent"), path("commits/copy")), OperationFailure);
  EXPECT_THROW(helper().remove(path("commits/absent")), OperationFailure);
}

// rename cannot cross file systems: the move copies, then removes the source.
TEST(FileHelperAcrossDevices, MovesBetweenFileSystems) {
  // This test runs without the fixture, so it has to check for root itself.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  testing::TempFolder local;
  const testing::OtherFileSystemFolder other(local.path());
  if (other.empty()) GTEST_SKIP() << "no /dev/shm on another file system than " << local.path();
  const fs::path& shm = other.path();
  local.write("target.fmp12", "old");
  // The temporary stream is closed at the end of this statement, so the content is in the file
  // before the move starts.
  std::ofstream(shm / "source.fmp12") << "moved content";
  FileHelper files({{shm.string(), shm.string(), RootKind::kFixed},
                    {local.path().string(), local.path().string(), RootKind::kFixed}},
                   kCaller, {{kCaller, {kCaller}}});
  files.move((shm / "source.fmp12").string(), (local.path() / "target.fmp12").string());
  EXPECT_EQ(testing::TempFolder::read(local.path() / "target.fmp12"), "moved content");
  EXPECT_FALSE(fs::exists(shm / "source.fmp12"));
  // Only target.fmp12 remains, and it took the place of the old one.
  EXPECT_EQ(std::distance(fs::directory_iterator(local.path()), {}), 1) << "no temporary name left";
}

}  // namespace
}  // namespace quarn::privileged
