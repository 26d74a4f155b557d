/*
 * Runs operations through an OperationManager with a fixed upper number of threads and checks ids,
 * order, counts and cancelling. Operations are built against a scripted engine, which has already
 * received the session's opening lines by the time they are queued. HeldWork lets a test decide
 * when a piece of work ends, so that running and waiting operations can be told apart without
 * sleeping. Tests that read what an operation left behind first wait until the manager is idle or
 * let it go out of scope, which also waits for running work.
 */
#include "ops/operation_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

#include "core/errors.h"
#include "ops/operation.h"
#include "support/deadline.h"
#include "support/fake_command_runner.h"
#include "unit/engine/engine_test_fixture.h"

namespace quarn::ops {
namespace {

class OperationQueue : public testing::EngineFixture {
 protected:
  // `function` shows up in the BEGIN and END lines as ModuleManager.<function>, which lets a test
  // tell two operations apart.
  std::shared_ptr<Operation> make(OperationFunc func, const std::string& function = "remove") {
    return std::make_shared<Operation>(
        std::move(func), WorkDescription{function, "ModuleManager", {}},
        nlohmann::ordered_json{{"log_refs", testing::default_log_refs()}},
        services::Common{settings_, http_, runner_, clock_, stream_printer(console_)}, journal_);
  }
  OperationJournal journal_{folder_.path() / "operations"};
  testing::FakeCommandRunner runner_;
  std::ostringstream console_;
};

// Work that records its start and holds its thread until the test lets it go (or the
// test's deadline passes, so that a failed test still ends).
class HeldWork {
 public:
  // The returned function keeps a pointer to this object, so a HeldWork must outlive the manager
  // that runs it. The tests declare it first, and so it is destroyed last.
  OperationFunc func(int number) {
    return [this, number](const auto&, auto&) {
      std::unique_lock lock(mutex_);
      started_.push_back(number);
      // One condition variable serves both directions, the test waiting for starts and the work
      // waiting for its release. notify_all is needed because waking a single waiter could pick
      // one whose condition still does not hold.
      changed_.notify_all();
      // Waiting gives up the mutex, so many pieces of work can be held at the same time.
      changed_.wait_for(lock, testing::kTestDeadline, [&] { return released_.contains(number); });
    };
  }
  // False when fewer than `count` started before the deadline.
  [[nodiscard]] bool wait_until_started(size_t count) {
    // Counts starts since construction, not work running now: work that has ended still counts.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testing::kTestDeadline,
                             [&] { return started_.size() >= count; });
  }
  void release(int number) {
    const std::lock_guard lock(mutex_);
    // The number is kept, so work released before it starts does not wait at all.
    released_.insert(number);
    changed_.notify_all();
  }
  std::vector<int> started() {
    const std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> started_;
  std::set<int> released_;
};

// Threads are created on demand; 20 is the upper limit, not a starting number.
TEST_F(OperationQueue, NoThreadExistsBeforeTheFirstOperation) {
  const OperationManager manager(20);
  EXPECT_EQ(manager.thread_count(), 0u);
}

TEST_F(OperationQueue, AnOperationsActivityLogReadsInOrder) {
  std::string id;
  {
    OperationManager manager(20);
    auto operation =
        make([](const auto&, engine::EngineManager& engine) { engine.log(engine::kInfo, "work"); });
    id = manager.que_operation(operation);
    // The idle wait is bounded, so an operation that hangs makes the test fail instead of blocking
    // it.
    testing::within_deadline("operations still running", [&] { manager.wait_until_idle(); });
  }
  EXPECT_EQ(
      activity_lines(),
      (std::vector<std::string>{
          "DEBUG Quarn API Logger has been initialized", "REPORT Connected to Development Server",
          "DEBUG Operation " + id + " queued", "DEBUG BEGIN operation: ModuleManager.remove",
          "INFO work", "DEBUG END operation: ModuleManager.remove"}));
  EXPECT_EQ(http_.requests().back().method, http::Method::kDelete);
}

TEST_F(OperationQueue, IdsAreDistinctLowercaseVersion4Uuids) {
  // The fixed 4 is the version digit, and the digit after the third hyphen must be 8, 9, a or b,
  // the variant of random UUIDs.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  OperationManager manager(20);
  const std::string first = manager.que_operation(make([](const auto&, auto&) {}));
  const std::string second = manager.que_operation(make([](const auto&, auto&) {}));
  EXPECT_NE(first, second);
  EXPECT_TRUE(std::regex_match(first, uuid)) << first;
  EXPECT_TRUE(std::regex_match(second, uuid)) << second;
}

TEST_F(OperationQueue, EndedOperationsLeaveTheMap) {
  HeldWork work;
  OperationManager manager(2);
  const std::string id = manager.que_operation(make(work.func(0)));
  ASSERT_TRUE(work.wait_until_started(1));
  // The count includes the running operation, not just waiting ones.
  EXPECT_EQ(manager.operation_count(), 1u);
  EXPECT_FALSE(manager.cancel_operation(id)) << "a running operation cannot be cancelled";
  work.release(0);
  testing::within_deadline("operations still running", [&] { manager.wait_until_idle(); });
  EXPECT_EQ(manager.operation_count(), 0u);
  EXPECT_FALSE(manager.cancel_operation(id)) << "an ended operation is unknown";
}

TEST_F(OperationQueue, AFailedQueuedLineKeepsTheOperation) {
  HeldWork work;
  std::string id;
  {
    OperationManager manager(1);
    auto operation = make(work.func(0));
    // Set after make(), which has sent the session's opening lines by then, so the failure meets
    // the line written on queueing.
    http_.fail_for("SubLog", "Engine went away");
    id = manager.que_operation(operation);
    ASSERT_TRUE(work.wait_until_started(1));
    work.release(0);
  }
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(console_.str(), "Failed to que operation: Engine went away\n");
  // The manager is gone by now, so its thread no longer writes to the console or the engine.
  const auto lines = activity_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG Failed to que operation: " + id),
            lines.end());
  EXPECT_EQ(lines.back(), "DEBUG END operation: ModuleManager.remove");
}

TEST_F(OperationQueue, CancellingAWaitingOperationEndsItWithoutRunning) {
  HeldWork work;
  OperationManager manager(1);
  // This operation occupies the only thread, which forces the next one to wait in the queue.
  manager.que_operation(make(work.func(0)));
  ASSERT_TRUE(work.wait_until_started(1));
  const std::string waiting = manager.que_operation(make(work.func(1), "branch"));
  // From here on the recorded requests belong to the cancelling alone: the first operation has
  // sent its BEGIN line and is held in its work.
  http_.clear_requests();

  EXPECT_TRUE(manager.cancel_operation(waiting));
  // A second cancel finds nothing, just as an unknown id does.
  EXPECT_FALSE(manager.cancel_operation(waiting));
  EXPECT_FALSE(manager.cancel_operation("no-such-id"));
  EXPECT_EQ(activity_lines(),
            std::vector<std::string>{"DEBUG END operation: ModuleManager.branch"});
  EXPECT_EQ(http_.requests().back().method, http::Method::kDelete);
  work.release(0);
  // Number 1 must not run. Should it do so, this release keeps it from being held until the
  // deadline.
  work.release(1);
  EXPECT_EQ(work.started(), std::vector<int>{0});
}

TEST_F(OperationQueue, TwentyFiveOperationsOnTwentyThreads) {
  HeldWork work;
  OperationManager manager(20);
  for (int number = 0; number < 25; ++number) manager.que_operation(make(work.func(number)));

  // 25 operations on 20 threads leave 20 running and 5 waiting, so the thread count is 20 while
  // the operation count is 25.
  ASSERT_TRUE(work.wait_until_started(20));
  EXPECT_EQ(manager.thread_count(), 20u);
  EXPECT_EQ(manager.operation_count(), 25u);
  auto started = work.started();
  // Twenty distinct numbers whose largest is 19 can only be 0 to 19. Their order is not checked,
  // since the threads may reach the work in any order.
  EXPECT_EQ(std::set<int>(started.begin(), started.end()).size(), 20u);
  EXPECT_EQ(*std::max_element(started.begin(), started.end()), 19) << "the first twenty run";

  for (int ended = 0; ended < 5; ++ended) {
    // Releasing one at a time frees one thread, so one waiting operation starts and its place is
    // certain. Ending 0 brings the 21st start, number 20; ending 4 brings the 25th, number 24.
    work.release(ended);
    ASSERT_TRUE(work.wait_until_started(21 + static_cast<size_t>(ended)));
    EXPECT_EQ(work.started().back(), 20 + ended) << "waiting operations start in queue order";
  }
  for (int number = 5; number < 25; ++number) work.release(number);
}

}  // namespace
}  // namespace quarn::ops
