// The cross-process lock between real processes: held by one, refused to the others, free
// again once the holder lets go or ends, and never passed on to a program started by exec.
#include "core/file_lock.h"

#include <gtest/gtest.h>

#include "child_process.h"
#include "support/temp_folder.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

bool free_now(const fs::path& lock_file) { return FileLock::try_lock(lock_file, 0644).has_value(); }

// How the child holding the lock lets go of it.
enum class LetGo { kReleases, kExits };

class FileLockAcrossProcesses : public ::testing::TestWithParam<LetGo> {};

TEST_P(FileLockAcrossProcesses, LockOfAnotherProcessIsRefusedUntilItLetsGo) {
  testing::TempFolder folder;
  const fs::path lock_file = folder.path() / "lock";
  testing::Pipe events, orders;

  const pid_t holder = testing::start_child([&] {
    orders.write_end.reset();  // so that the parent closing its end reads as the end
    std::optional<FileLock> lock(std::in_place, lock_file, 0644);
    events.send("l");
    if (orders.receive() == 'r') {
      lock.reset();
      events.send("r");
      orders.receive();  // stays alive, without the lock, until told to end
    }
    return 0;
  });
  events.write_end.reset();
  orders.read_end.reset();

  ASSERT_EQ(events.receive(), 'l');
  EXPECT_FALSE(free_now(lock_file));
  if (GetParam() == LetGo::kReleases) {
    orders.send("r");
    ASSERT_EQ(events.receive(), 'r');
    EXPECT_TRUE(free_now(lock_file)) << "released while the holder still runs";
  }
  orders.write_end.reset();
  EXPECT_EQ(testing::wait_for_child(holder), 0);
  EXPECT_TRUE(free_now(lock_file));
}

INSTANTIATE_TEST_SUITE_P(HolderLetsGo, FileLockAcrossProcesses,
                         ::testing::Values(LetGo::kReleases, LetGo::kExits));

TEST(FileLockAcrossProcessesWaiting, WaitingFormGetsTheLockOnceTheHolderLetsGo) {
  testing::TempFolder folder;
  const fs::path lock_file = folder.path() / "lock";
  std::optional<FileLock> held(std::in_place, lock_file, 0644);
  testing::Pipe events;

  const pid_t waiter = testing::start_child([&] {
    held.reset();  // the child's copy of the parent's description; the parent still holds it
    events.send(FileLock::try_lock(lock_file, 0644) ? "f" : "b");
    const FileLock lock(lock_file, 0644);
    events.send("g");
    return 0;
  });
  events.write_end.reset();

  EXPECT_EQ(events.receive(), 'b');
  held.reset();
  EXPECT_EQ(events.receive(), 'g');
  EXPECT_EQ(testing::wait_for_child(waiter), 0);
}

TEST(FileLockAcrossProcessesExec, ProgramStartedByExecDoesNotKeepTheLock) {
  testing::TempFolder folder;
  const fs::path lock_file = folder.path() / "lock";
  std::optional<FileLock> held(std::in_place, lock_file, 0644);
  testing::Pipe exec_done, input;

  // `cat` runs until its input closes; the close-on-exec pipe tells when exec has happened.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(input.read_end.get(), STDIN_FILENO);
    ::execl("/bin/cat", "cat", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  exec_done.write_end.reset();
  input.read_end.reset();
  EXPECT_EQ(exec_done.receive(), '\0');

  held.reset();
  EXPECT_TRUE(free_now(lock_file)) << "the running program still holds the lock";
  input.write_end.reset();
  EXPECT_EQ(testing::wait_for_child(child), 0);
}

}  // namespace
}  // namespace quarn
