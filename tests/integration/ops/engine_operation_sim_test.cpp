// Background operations through the real queue, the libcurl client and the simulated
// engine (fms-sim's HTTP service in a child process); the activity log is read back
// through the simulator's control interface.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "core/errors.h"
#include "core/settings.h"
#include "core/encoding.h"
#include "engine/file_records.h"
#include "http/curl_http_client.h"
#include "http_server.h"
#include "ops/operation_manager.h"
#include "support/fake_clock.h"
#include "support/temp_folder.h"
#include "world.h"

namespace quarn::ops {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kAccount = "quarn-engine-api";
constexpr const char* kPassword = "S3cret-engine";

class EngineOperationSim : public ::testing::Test {
 protected:
  void SetUp() override {
    const sim::WorldLocation location{folder_.path() / "world", folder_.path() / "world" / "Data" / "Databases"};
    { sim::World world(location); }
    simulator_ = ::fork();
    ASSERT_GE(simulator_, 0);
    if (simulator_ == 0) {
      sim::World world(location);
      ::_exit(sim::serve(world, "127.0.0.1:0"));
    }
    const auto port_file = location.folder / "sim.port";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(port_file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(port_file));
    port_ = std::stoi(testing::TempFolder::read(port_file));
    journal_ = location.folder / "journal.jsonl";
    ASSERT_EQ(control_post("/sim/seed/engine-account", {{"account", kAccount}, {"password", kPassword}}).status, 200);

    settings_.engine_path = "http://127.0.0.1:" + std::to_string(port_) + "/fmi/data/vLatest/databases";
    settings_.engine_name = "quarn-engine";
    settings_.engine_auth_key = base64_encode(std::string(kAccount) + ":" + kPassword);
  }

  void TearDown() override {
    if (simulator_ > 0) {
      ::kill(simulator_, SIGTERM);
      int status = 0;
      ::waitpid(simulator_, &status, 0);
    }
  }

  httplib::Response control_post(const std::string& path, const Json& body) {
    httplib::Client client("127.0.0.1", port_);
    auto reply = client.Post(path, body.dump(), "application/json");
    if (!reply) throw Error("simulator not reachable");
    return *reply;
  }
  Json control_get(const std::string& path) {
    httplib::Client client("127.0.0.1", port_);
    auto reply = client.Get(path);
    if (!reply || reply->status != 200) throw Error("simulator call failed: " + path);
    return Json::parse(reply->body);
  }
  // Activity lines as "TYPE details", and the script of each.
  std::vector<std::string> activity() {
    std::vector<std::string> lines;
    for (const auto& record : control_get("/sim/engine/SubLog")) {
      lines.push_back(record["fieldData"]["SubLog::Type"].get<std::string>() + " " +
                      record["fieldData"]["SubLog::Details"].get<std::string>());
    }
    return lines;
  }
  // Journal entries (method path status) whose path contains `part`.
  std::vector<Json> journal(const std::string& part) {
    std::vector<Json> entries;
    std::ifstream stream(journal_);
    for (std::string line; std::getline(stream, line);) {
      const Json entry = Json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("path", "").find(part) != std::string::npos) entries.push_back(entry);
    }
    return entries;
  }
  std::shared_ptr<Operation> make(OperationFunc func) {
    return std::make_shared<Operation>(std::move(func), WorkDescription{"change_file_status", "ModuleManager", {}},
                                       Json{{"log_refs", {{"log_id", "5"}, {"user_id", "2"}}}},
                                       OperationContext{settings_, http_, clock_, console_});
  }

  testing::TempFolder folder_;
  pid_t simulator_ = -1;
  int port_ = 0;
  fs::path journal_;
  Settings settings_;
  http::CurlHttpClient http_;
  testing::FakeClock clock_;
  std::ostringstream console_;
};

TEST_F(EngineOperationSim, ADummyOperationLeavesItsWholeActivityLog) {
  OperationManager manager(20);
  auto operation = make([](const Json&, engine::EngineManager& engine) { engine.log(engine::kInfo, "working"); });
  const std::string id = manager.que_operation(operation);
  manager.wait_until_idle();

  const std::string func = "ModuleManager.change_file_status";
  EXPECT_EQ(activity(), (std::vector<std::string>{"DEBUG Quarn API Logger has been initialized",
                                                  "REPORT Connected to Development Server",
                                                  "DEBUG Operation " + id + " queued", "DEBUG BEGIN operation: " + func,
                                                  "INFO working", "DEBUG END operation: " + func}));
  const Json records = control_get("/sim/engine/SubLog");
  EXPECT_EQ(records.back()["script"], "_ActivityViewer.final()");
  EXPECT_EQ(records.back()["scriptParam"], "5#2#None#END operation: " + func);
  EXPECT_EQ(records.front()["script"], "_ActivityViewer.display()");
  // The session is closed: its token no longer opens anything.
  const auto closed = journal("/sessions/");
  ASSERT_FALSE(closed.empty());
  EXPECT_EQ(closed.back().value("method", ""), "DELETE");
  EXPECT_EQ(closed.back().value("status", 0), 200);
}

TEST_F(EngineOperationSim, AnExpiredTokenIsRenewedOnceAndTheLineKept) {
  OperationManager manager(20);
  auto operation = make([this](const Json&, engine::EngineManager& engine) {
    control_post("/sim/faults/expire-tokens", Json::object());
    engine.log(engine::kReport, "after expiry");
  });
  manager.que_operation(operation);
  manager.wait_until_idle();
  const auto lines = activity();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "REPORT after expiry"), lines.end());
  int refused = 0;
  for (const auto& entry : journal("/layouts/SubLog")) refused += entry.value("status", 0) == 401;
  EXPECT_EQ(refused, 1);
  int logins = 0;
  for (const auto& entry : journal("/sessions")) logins += entry.value("method", "") == "POST";
  EXPECT_EQ(logins, 2) << "the first login and one fresh login";
}

TEST_F(EngineOperationSim, ARejectedLoginDropsTheLinesButTheOperationGoesOn) {
  ASSERT_EQ(control_post("/sim/faults/refuse-logins", {{"code", "212"}, {"count", 100}}).status, 200);
  bool ran = false;
  {
    OperationManager manager(20);
    auto operation = make([&](const Json&, engine::EngineManager&) { ran = true; });
    EXPECT_EQ(operation->engine().token(), std::nullopt);
    manager.que_operation(operation);
    manager.wait_until_idle();
  }
  EXPECT_TRUE(ran);
  EXPECT_TRUE(activity().empty());
}

TEST_F(EngineOperationSim, AnEngineThatIsDownFailsTheRequest) {
  settings_.engine_path = "http://127.0.0.1:1/fmi/data/vLatest/databases";
  EXPECT_THROW(make([](const Json&, engine::EngineManager&) {}), Error);
}

TEST_F(EngineOperationSim, ABusyRecordIsUpdatedOnTheThirdRequest) {
  const Json seeded = Json::parse(
      control_post("/sim/seed/engine/@Files", {{"fieldData", {{"File::Name", "a.fmp12"}, {"File::Status", "CLOSED"}}}})
          .body);
  const std::string record_id = seeded["recordId"].is_string() ? seeded["recordId"].get<std::string>()
                                                                 : seeded["recordId"].dump();
  ASSERT_EQ(control_post("/sim/faults/busy",
                         {{"layout", "@Files"}, {"recordId", record_id}, {"count", 2}, {"code", "301"}})
                .status,
            200);
  auto operation = make([](const Json&, engine::EngineManager&) {});
  engine::update_file_status_in_engine(record_id, engine::kFileNormal, operation->engine());
  EXPECT_EQ(journal("/layouts/@Files/records/" + record_id).size(), 3u);
  const Json files = control_get("/sim/engine/@Files");
  EXPECT_EQ(files.at(0)["fieldData"]["File::Status"], "NORMAL");
}

}  // namespace
}  // namespace quarn::ops
