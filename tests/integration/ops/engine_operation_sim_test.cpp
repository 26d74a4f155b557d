// Background operations through the real queue, the libcurl client and the simulated
// engine (fms-sim's HTTP service in a child process); the activity log is read back
// through the simulator's control interface.
#include <gtest/gtest.h>

#include "core/encoding.h"
#include "core/errors.h"
#include "core/settings.h"
#include "engine/file_records.h"
#include "http/curl_http_client.h"
#include "ops/operation.h"
#include "ops/operation_manager.h"
#include "process/posix_command_runner.h"
#include "support/deadline.h"
#include "support/fake_clock.h"
#include "support/simulator_service.h"
#include "support/temp_folder.h"

namespace quarn::ops {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kAccount = "quarn-engine-api";
constexpr const char* kPassword = "S3cret-engine";

class EngineOperationSim : public ::testing::Test {
 protected:
  void SetUp() override {
    simulator_.control("seed/engine-account", {{"account", kAccount}, {"password", kPassword}});
    settings_.engine_path = simulator_.base_url() + "/fmi/data/vLatest/databases";
    settings_.engine_name = "quarn-engine";
    settings_.engine_auth_key = base64_encode(std::string(kAccount) + ":" + kPassword);
  }

  // Activity lines as "TYPE details", and the script of each.
  std::vector<std::string> activity() {
    std::vector<std::string> lines;
    for (const auto& record : simulator_.read("engine/SubLog")) {
      lines.push_back(record["fieldData"]["SubLog::Type"].get<std::string>() + " " +
                      record["fieldData"]["SubLog::Details"].get<std::string>());
    }
    return lines;
  }
  std::shared_ptr<Operation> make(OperationFunc func) {
    return std::make_shared<Operation>(
        std::move(func), WorkDescription{"change_file_status", "ModuleManager", {}},
        Json{{"log_refs", {{"log_id", "5"}, {"user_id", "2"}}}},
        services::Common{settings_, http_, runner_, clock_, stream_printer(console_)}, journal_);
  }

  testing::TempFolder folder_;
  testing::SimulatorService simulator_{folder_.path()};
  OperationJournal journal_{folder_.path() / "operations"};
  Settings settings_;
  http::CurlHttpClient http_;
  process::PosixCommandRunner runner_;
  testing::FakeClock clock_;
  std::ostringstream console_;
};

TEST_F(EngineOperationSim, ADummyOperationLeavesItsWholeActivityLog) {
  OperationManager manager(20);
  auto operation = make(
      [](const Json&, engine::EngineManager& engine) { engine.log(engine::kInfo, "working"); });
  const std::string id = manager.que_operation(operation);
  testing::within_deadline("operations still running", [&] { manager.wait_until_idle(); });

  const std::string func = "ModuleManager.change_file_status";
  EXPECT_EQ(activity(),
            (std::vector<std::string>{
                "DEBUG Quarn API Logger has been initialized",
                "REPORT Connected to Development Server", "DEBUG Operation " + id + " queued",
                "DEBUG BEGIN operation: " + func, "INFO working", "DEBUG END operation: " + func}));
  const Json records = simulator_.read("engine/SubLog");
  EXPECT_EQ(records.back()["script"], "_ActivityViewer.final()");
  EXPECT_EQ(records.back()["scriptParam"], "5#2#None#END operation: " + func);
  EXPECT_EQ(records.front()["script"], "_ActivityViewer.display()");
  // The session is closed: its token no longer opens anything.
  const auto closed = simulator_.journal("/sessions/");
  ASSERT_FALSE(closed.empty());
  EXPECT_EQ(closed.back().value("method", ""), "DELETE");
  EXPECT_EQ(closed.back().value("status", 0), 200);
  const std::string path = closed.back().value("path", "");
  EXPECT_EQ(simulator_.data_api_answer_for("quarn-engine", path.substr(path.rfind('/') + 1)),
            "401 952");
  EXPECT_TRUE(simulator_.read("state")["sessions"]["data"].empty());
}

TEST_F(EngineOperationSim, AnExpiredTokenIsRenewedOnceAndTheLineKept) {
  OperationManager manager(20);
  auto operation = make([this](const Json&, engine::EngineManager& engine) {
    simulator_.control("faults/expire-tokens", Json::object());
    engine.log(engine::kReport, "after expiry");
  });
  manager.que_operation(operation);
  testing::within_deadline("operations still running", [&] { manager.wait_until_idle(); });
  const auto lines = activity();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "REPORT after expiry"), lines.end());
  int refused = 0;
  for (const auto& entry : simulator_.journal("/layouts/SubLog"))
    refused += entry.value("status", 0) == 401;
  EXPECT_EQ(refused, 1);
  int logins = 0;
  for (const auto& entry : simulator_.journal("/sessions"))
    logins += entry.value("method", "") == "POST";
  EXPECT_EQ(logins, 2) << "the first login and one fresh login";
}

TEST_F(EngineOperationSim, ARejectedLoginDropsTheLinesButTheOperationGoesOn) {
  simulator_.control("faults/refuse-logins", {{"code", "212"}, {"count", 100}});
  bool ran = false;
  {
    OperationManager manager(20);
    auto operation = make([&](const Json&, engine::EngineManager&) { ran = true; });
    EXPECT_EQ(operation->engine().token(), std::nullopt);
    manager.que_operation(operation);
    testing::within_deadline("operations still running", [&] { manager.wait_until_idle(); });
  }
  EXPECT_TRUE(ran);
  EXPECT_TRUE(activity().empty());
}

TEST_F(EngineOperationSim, AnEngineThatIsDownFailsTheRequest) {
  settings_.engine_path = "http://127.0.0.1:1/fmi/data/vLatest/databases";
  EXPECT_THROW(make([](const Json&, engine::EngineManager&) {}), Error);
}

TEST_F(EngineOperationSim, ABusyRecordIsUpdatedOnTheThirdRequest) {
  const Json seeded =
      simulator_.control("seed/engine/@Files",
                         {{"fieldData", {{"File::Name", "a.fmp12"}, {"File::Status", "CLOSED"}}}});
  const std::string record_id = seeded["recordId"].is_string()
                                    ? seeded["recordId"].get<std::string>()
                                    : seeded["recordId"].dump();
  simulator_.control(
      "faults/busy",
      {{"layout", "@Files"}, {"recordId", record_id}, {"count", 2}, {"code", "301"}});
  auto operation = make([](const Json&, engine::EngineManager&) {});
  engine::update_file_status_in_engine(record_id, engine::kFileNormal, operation->engine());
  EXPECT_EQ(simulator_.journal("/layouts/@Files/records/" + record_id).size(), 3u);
  const Json files = simulator_.read("engine/@Files");
  EXPECT_EQ(files.at(0)["fieldData"]["File::Status"], "NORMAL");
}

TEST_F(EngineOperationSim, ARefreshParameterWithPlusAndSlashReachesTheEngineWhole) {
  simulator_.control("seed/admin-account", {{"account", "admin"}, {"password", "Adm1n-pw"}});
  simulator_.control("seed/file", {{"name", "Invoices.fmp12"}, {"open", true}});
  const auto login =
      simulator_.post("/fmi/admin/api/v2/user/auth", Json::object(),
                      {{"Authorization", "Basic " + base64_encode("admin:Adm1n-pw")}});
  const std::string admin_token = Json::parse(login.body)["response"]["token"].get<std::string>();
  auto operation = make([](const Json&, engine::EngineManager&) {});

  // The parameter's Base64 begins "Iz8/Pz8+Pz8j": the server decodes the query as a real
  // one does, so a "+" sent as it is would arrive as a blank.
  const std::string server_id =
      "????"
      ">??";  // split so that no "??>" trigraph is read
  engine::refresh_files_in_engine(server_id, "localhost", admin_token, operation->engine());

  const auto lines = activity();
  EXPECT_EQ(lines.back(), "INFO Refreshing files on server localhost...")
      << "no ERROR line after it";
  const Json files = simulator_.read("engine/@Files");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["fieldData"]["File::FK_Server"], server_id);
  EXPECT_EQ(files[0]["fieldData"]["File::Name"], "Invoices.fmp12");
}

}  // namespace
}  // namespace quarn::ops
