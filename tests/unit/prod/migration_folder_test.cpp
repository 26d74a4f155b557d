// The migration folder's locks when the folder is renamed away (the retention's removal)
// while a waiter stands at its lock file.
#include "prod/migration_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/deadline.h"
#include "support/migration_home.h"

namespace quarn::prod {
namespace {

namespace fs = std::filesystem;

// Whether a flock waiter stands at the file of `inode`, as /proc/locks shows it ("->").
bool waiter_at(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string ending = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(ending) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A waiter that opened the state lock file before the folder was renamed away and the id's
// folder made again must hold the lock of the new folder, on which every later holder meets
// it; the file it opened first is in the renamed folder.
TEST(MigrationFolderLocks, AWaiterWhoseFolderWasRenamedAwayLocksTheFolderNowAtItsName) {
  testing::MigrationHome home;
  const Settings& settings = home.settings();
  const MigrationFolder folder(settings, testing::kMigrationId, home.files());
  fs::create_directories(folder.path());
  std::optional<StateLock> holder(folder);
  struct stat old_file {};
  ASSERT_EQ(::stat(folder.state_lock_file().c_str(), &old_file), 0);

  std::atomic<bool> name_free_while_held{true};
  std::thread waiter([&] {
    const StateLock lock(folder);
    name_free_while_held =
        FileLock::try_lock(folder.state_lock_file(), kPrivateFileMode).has_value();
  });
  testing::within_deadline("the waiter's flock", [&] {
    while (!waiter_at(old_file.st_ino)) std::this_thread::yield();
  });
  fs::rename(folder.path(), folder.path().parent_path() / ".removing-folder");
  fs::create_directory(folder.path());
  holder.reset();
  waiter.join();
  EXPECT_FALSE(name_free_while_held);
}

}  // namespace
}  // namespace quarn::prod
