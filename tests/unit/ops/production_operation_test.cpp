/*
 * Checks operations of the production role, which go through the same OperationManager but use no
 * engine. Work is queued, run on the manager's thread and observed through captured variables and
 * collected console lines. Each test also expects an empty request list, which shows that no
 * session is opened, logged to or closed.
 */
#include "ops/production_operation.h"

#include <gtest/gtest.h>

#include <future>

#include "core/errors.h"
#include "ops/operation_manager.h"
#include "support/deadline.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/fake_http_client.h"
#include "unit/engine/engine_test_fixture.h"

namespace quarn::ops {
namespace {

using Json = nlohmann::ordered_json;

// The production role's services with an engine configured but nothing reachable: the
// fake HTTP client has nothing scripted and fails the test on any request.
class ProductionWork : public ::testing::Test {
 protected:
  // The default payload has no log_refs on purpose: the logger's fields are not required here.
  std::shared_ptr<ProductionOperation> make(ProductionFunc func,
                                            Json payload = {{"migration_id", "m-1"}}) {
    const services::Common services{settings_, http_, runner_, clock_,
                                    [this](std::string_view line) { lines_.emplace_back(line); }};
    return std::make_shared<ProductionOperation>(std::move(func), std::move(payload), services);
  }
  void wait_until_idle(const OperationManager& manager) {
    testing::within_deadline("operations still running", [&] { manager.wait_until_idle(); });
  }

  Settings settings_ = testing::engine_settings();
  testing::FakeHttpClient http_;
  testing::FakeCommandRunner runner_;
  testing::FakeClock clock_;
  std::vector<std::string> lines_;  // console lines, read once the queue is idle
};

TEST_F(ProductionWork, RunsOnTheQueueWithoutAnEngine) {
  OperationManager manager(1);
  Json seen;
  // `seen` is written on the manager's thread, so it is read only after the queue is idle.
  const std::string id = manager.que_operation(make([&](const Json& body) { seen = body; }));
  wait_until_idle(manager);
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(seen, (Json{{"migration_id", "m-1"}})) << "no log_refs needed";
  EXPECT_TRUE(http_.requests().empty());
  EXPECT_TRUE(lines_.empty()) << "queueing, beginning and ending leave no trace";
}

TEST_F(ProductionWork, AFailureIsPrintedAndTheQueueGoesOn) {
  OperationManager manager(1);
  bool next_ran = false;
  // With a single thread, the second operation can run only if the first one's exception left that
  // thread working.
  manager.que_operation(make([](const Json&) { throw Error("Migration tool not found"); }));
  manager.que_operation(make([&](const Json&) { next_ran = true; }));
  wait_until_idle(manager);
  EXPECT_EQ(lines_,
            std::vector<std::string>{"ERROR: Error running operation: Migration tool not found"});
  EXPECT_TRUE(next_ran);
  EXPECT_TRUE(http_.requests().empty());
}

TEST_F(ProductionWork, CancelledWorkNeverRuns) {
  OperationManager manager(1);
  std::promise<void> started;
  std::promise<void> go;
  // Holds the only thread until the test opens the gate or the deadline passes. The shared future
  // keeps the lambda copyable, which a plain future would not.
  manager.que_operation(make([&, gate = go.get_future().share()](const Json&) {
    started.set_value();
    gate.wait_for(testing::kTestDeadline);
  }));
  // Once this is ready the thread is known to be busy, so the next operation is bound to wait.
  ASSERT_EQ(started.get_future().wait_for(testing::kTestDeadline), std::future_status::ready);
  bool cancelled_ran = false;
  const std::string waiting =
      manager.que_operation(make([&](const Json&) { cancelled_ran = true; }));

  // Cancelling comes before the gate is opened; the other way round, the waiting operation could
  // start first.
  EXPECT_TRUE(manager.cancel_operation(waiting));
  go.set_value();
  wait_until_idle(manager);
  EXPECT_FALSE(cancelled_ran);
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(http_.requests().empty());
}

}  // namespace
}  // namespace quarn::ops
