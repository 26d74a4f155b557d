#include "app/blocking_task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace quarn::app {
namespace {

TEST(BlockingTaskQueue, HandsOverOnlyWhenAThreadIsFree) {
  BlockingTaskQueue queue(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started = 0;
  for (int i = 0; i < 2; ++i) {
    queue.enqueue([&] {
      ++started;
      released.wait();
    });
  }
  // Both threads are taken: a third hand-over must wait until one is free.
  auto third = std::async(std::launch::async, [&] { queue.enqueue([&] { ++started; }); });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  third.get();
  queue.shutdown();
  EXPECT_EQ(started, 3);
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
