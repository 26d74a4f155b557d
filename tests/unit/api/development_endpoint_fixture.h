// Development endpoints served through the route table as the HTTP server serves them,
// with a made-up engine (fake HTTP client), a fake command runner and clock, a handler
// home and FileMaker Server folder in a temporary folder, and the console kept.
//
// The queue has one pool thread, which hold_queue() keeps busy: work an endpoint queues
// then waits, so a test sees what the request alone did and can cancel it.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api/development_routes.h"
#include "http/router.h"
#include "http/server_bindings.h"
#include "ops/operation_manager.h"
#include "support/fake_command_runner.h"
#include "support/fake_process_starter.h"
#include "support/router_call.h"
#include "unit/engine/engine_test_fixture.h"

namespace quarn::testing {

// Queued work that holds the pool thread until it is let go.
class HeldWork final : public ops::QueuedWork {
 public:
  explicit HeldWork(std::shared_future<void> go) : go_(std::move(go)) {}
  void report_queued(const std::string&) override {}
  void report_queue_failure(const std::string&, const std::exception&) override {}
  void discard() override {}
  void release() override {}
  void run(const std::string&) override { go_.wait(); }
  void abandon(const std::string&) override {}

 private:
  std::shared_future<void> go_;
};

// `body` with the member at `path` (outermost first) set to `value`, or removed.
inline nlohmann::ordered_json changed(nlohmann::ordered_json body,
                                      const std::vector<std::string>& path,
                                      const std::optional<nlohmann::ordered_json>& value) {
  nlohmann::ordered_json* parent = &body;
  for (size_t i = 0; i + 1 < path.size(); ++i) parent = &(*parent)[path[i]];
  if (value) {
    (*parent)[path.back()] = *value;
  } else {
    parent->erase(path.back());
  }
  return body;
}

class DevelopmentEndpointTest : public EngineFixture {
 protected:
  DevelopmentEndpointTest() {
    settings_.os = os_settings_for("Linux");
    settings_.os.quarn_home = (folder_.path() / "home").string();
    settings_.os.filemaker_home = (folder_.path() / "fms").string() + "/";
    std::filesystem::create_directories(folder_.path() / "home" / "commits");
    std::filesystem::create_directories(folder_.path() / "fms" / "Data" / "Documents" / "Quarn");
    router_.mount(api::kDevelopmentPrefix, api::development_routes(services_));
  }

  ~DevelopmentEndpointTest() override {
    release_queue();
    operations_.wait_until_idle();
  }

  using Reply = testing::RouterReply;

  Reply call(const std::string& method, const std::string& path, const std::string& body) {
    return testing::call_router(router_, method, std::string(api::kDevelopmentPrefix) + path, body);
  }

  // Takes back the work a request queued, so that it never runs here; its END line tells
  // what the work was built on.
  std::string withdrawn_work(const Reply& reply) {
    EXPECT_TRUE(operations_.cancel_operation(reply.body.value("operation_id", "")));
    const auto lines = activity_lines();
    return lines.empty() ? "" : lines.back();
  }

  // Keeps the one pool thread busy until release_queue().
  void hold_queue() { operations_.que_operation(std::make_shared<HeldWork>(go_.get_future())); }
  void release_queue() {
    if (!released_) go_.set_value();
    released_ = true;
  }

  std::vector<std::string> console_lines() const {
    std::vector<std::string> lines;
    std::istringstream stream(console_.str());
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
  }

  std::filesystem::path commits() const { return folder_.path() / "home" / "commits"; }
  std::filesystem::path catalog() const {
    return folder_.path() / "fms" / "Data" / "Documents" / "Quarn" / "projects.json";
  }

  FakeCommandRunner runner_;
  std::ostringstream console_;
  ops::OperationManager operations_{1};
  FakeProcessStarter starter_{clock_};
  ops::OperationJournal journal_{folder_.path() / "home" / "operations"};
  api::DevelopmentServices services_{{settings_, http_, runner_, clock_, stream_printer(console_)},
                                     operations_,
                                     journal_,
                                     starter_};
  http::Router router_;
  std::promise<void> go_;
  bool released_ = false;
};

}  // namespace quarn::testing
