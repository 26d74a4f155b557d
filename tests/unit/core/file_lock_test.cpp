/*
 * Takes locks on files in a temporary folder and asks from the same process whether they are held.
 * Locks are let go by scope, move assignment or destruction, so the order of the blocks and
 * statements is what each test is about. Opening failures are compared as whole texts.
 */
#include "core/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "support/error_text.h"
#include "support/temp_folder.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// The temporary result dies at the end of the expression, so a lock the probe gains is gone again
// before the caller continues.
bool free_now(const fs::path& lock_file) { return FileLock::try_lock(lock_file, 0644).has_value(); }

TEST(FileLock, SecondLockOnTheSameFileIsRefusedEvenInOneProcessUntilTheFirstGoes) {
  testing::TempFolder folder;
  const fs::path lock_file = folder.path() / "lock";
  {
    const FileLock held(lock_file, 0644);
    EXPECT_FALSE(free_now(lock_file));
    EXPECT_FALSE(free_now(lock_file)) << "a refused try must not disturb the holder";
  }
  EXPECT_TRUE(free_now(lock_file));
  EXPECT_TRUE(free_now(lock_file));
}

TEST(FileLock, MovedLockKeepsHoldingAndAssigningLetsGoOfTheLockHeldBefore) {
  testing::TempFolder folder;
  const fs::path first = folder.path() / "first.lock";
  const fs::path second = folder.path() / "second.lock";

  std::optional<FileLock> taken = FileLock::try_lock(first, 0644);
  ASSERT_TRUE(taken);
  FileLock lock = std::move(*taken);
  // Destroys the moved-from object, which must not release the lock that now belongs to the new
  // owner.
  taken.reset();
  EXPECT_FALSE(free_now(first));

  lock = FileLock(second, 0644);
  EXPECT_TRUE(free_now(first));
  EXPECT_FALSE(free_now(second));
}

TEST(FileLock, LockFileIsCreatedWithTheGivenModeLessTheUmask) {
  testing::TempFolder folder;
  const fs::path lock_file = folder.path() / "lock";
  // The umask belongs to the whole process, so it is set for this one creation and put back. 0664
  // less 002 stays 0664, while a umask of 022 would give 0644.
  const mode_t previous = ::umask(002);
  { const FileLock held(lock_file, 0664); }
  ::umask(previous);
  struct stat status {};
  ASSERT_EQ(::stat(lock_file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0664u);
}

TEST(FileLock, BothFormsNameTheFileAndTheReasonWhenItCannotBeOpened) {
  testing::TempFolder folder;
  // The parent folder does not exist, so opening fails even though a missing lock file itself
  // would be created.
  const fs::path lock_file = folder.path() / "missing" / "lock";
  const std::string expected =
      "Cannot lock " + lock_file.string() + ": opening failed: No such file or directory";
  EXPECT_EQ(testing::error_text([&] { FileLock waiting(lock_file, 0644); }), expected);
  EXPECT_EQ(testing::error_text([&] { (void)FileLock::try_lock(lock_file, 0644); }), expected);
}

}  // namespace
}  // namespace quarn
