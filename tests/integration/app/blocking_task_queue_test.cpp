#include "app/blocking_task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "support/deadline.h"

namespace quarn::app {
namespace {

TEST(BlockingTaskQueue, ReturnsOnlyWhenAThreadIsFreeForTheNextTask) {
  BlockingTaskQueue queue(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started = 0;
  const auto hold = [&] {
    ++started;
    released.wait_for(testing::kTestDeadline);
  };
  queue.enqueue(hold);  // the second thread is still free: returns at once
  // This one takes the last free thread, so the caller must wait before accepting more.
  auto second = std::async(std::launch::async, [&] { queue.enqueue(hold); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  testing::within_deadline("enqueue still blocked after a thread came free", [&] { second.get(); });
  queue.shutdown();
  EXPECT_EQ(started, 2);
}

TEST(BlockingTaskQueue, ShutdownFinishesTheTasksItHas) {
  std::atomic<int> done = 0;
  {
    BlockingTaskQueue queue(1);
    for (int i = 0; i < 5; ++i) queue.enqueue([&] { ++done; });
  }
  EXPECT_EQ(done, 5);
}

}  // namespace
}  // namespace quarn::app
