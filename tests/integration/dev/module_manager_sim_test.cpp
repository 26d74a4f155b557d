// A module's file opened, closed and removed for real: the simulator's fmsadmin hosts the
// file and its HTTP service plays the engine, which the manager keeps in step.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/encoding.h"
#include "dev/module_manager.h"
#include "http/curl_http_client.h"
#include "process/posix_command_runner.h"
#include "support/fake_clock.h"
#include "support/simulator_service.h"
#include "support/temp_folder.h"

namespace quarn::dev {
namespace {

using Json = nlohmann::ordered_json;

// Fixture that hosts one file, Sales.fmp12, in two places that must agree: the simulator's
// databases, changed through the fmsadmin child process, and an engine record, changed over HTTP.
// The status helpers ask the simulator directly instead of the manager, so a test compares what
// really happened on each side.
class ModuleManagerSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto bin = folder_.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(FMS_SIM_BINARY,
                                    bin / "fmsadmin");  // the simulator plays the tool it is named
    // Read by the simulator's fmsadmin in the child; set before any thread exists.
    ::setenv("FMS_SIM_WORLD", simulator_.location().folder.c_str(), 1);
    // The accounts must match the credentials used in manager() and in engine_auth_key below. The
    // file starts closed on both sides, so opening it is a visible change.
    simulator_.control("seed/admin-account", {{"account", "admin"}, {"password", "Adm1n-pw"}});
    simulator_.control("seed/engine-account", {{"account", "engine-api"}, {"password", "Eng-pw"}});
    simulator_.control("seed/file", {{"name", "Sales.fmp12"}, {"open", false}});
    // Kept as text for comparing with the simulator's records; manager() converts it with
    // std::stoll, which throws if the reply had no recordId and this stayed empty.
    record_id_ =
        simulator_
            .control("seed/engine/@Files",
                     {{"fieldData", {{"File::Name", "Sales.fmp12"}, {"File::Status", "CLOSED"}}}})
            .value("recordId", "");

    settings_.os = os_settings_for("Linux");
    settings_.fmsadmin_path = (bin / "fmsadmin").string();
    settings_.engine_path = simulator_.base_url() + "/fmi/data/vLatest/databases";
    settings_.engine_name = "quarn-engine";
    settings_.engine_auth_key = base64_encode("engine-api:Eng-pw");
  }
  // The environment belongs to the whole process, so without this a later test's children would
  // inherit the path of this test's world.
  void TearDown() override { ::unsetenv("FMS_SIM_WORLD"); }

  // Builds a fresh manager for each operation, since the operation's name is part of its fields;
  // what carries over between calls is the simulator's state and the engine session.
  ModuleManager manager(const std::string& operation) {
    ModuleFields fields{operation, fms::ServerManager(
                                       curl_, {"admin", "Adm1n-pw", "localhost"},
                                       [](std::string_view) {}, "dev.quarn.test")};
    fields.file_name = "Sales.fmp12";
    // A databases folder of /tmp/w/db gives "filelinux:/tmp/w/db/".
    fields.file_path = "filelinux:" + simulator_.location().databases.string() + "/";
    fields.file_record_id = std::stoll(record_id_);
    return ModuleManager(std::move(fields),
                         {settings_, curl_, runner_, clock_, [](std::string_view) {}});
  }
  std::unique_ptr<engine::EngineManager> engine() {
    return std::make_unique<engine::EngineManager>(Json{{"log_id", "9"}, {"user_id", "1"}},
                                                   settings_, curl_, clock_);
  }
  std::string hosted_status() {
    for (const Json& file : simulator_.read("files")) {
      if (file.value("filename", "") == "Sales.fmp12") return file.value("status", "");
    }
    return "not hosted";
  }
  std::string engine_status() {
    for (const Json& record : simulator_.read("engine/@Files")) {
      if (record.value("recordId", "") == record_id_)
        return record["fieldData"].value("File::Status", "");
    }
    return "no record";
  }
  // Type and details of the last SubLog record joined by a space, or an empty string when nothing
  // has been logged.
  std::string last_activity_line() {
    const Json lines = simulator_.read("engine/SubLog");
    if (lines.empty()) return "";
    return lines.back()["fieldData"].value("SubLog::Type", "") + " " +
           lines.back()["fieldData"].value("SubLog::Details", "");
  }

  testing::TempFolder folder_;
  // Declared after folder_ because it is built from that folder's path; members are destroyed in
  // reverse, so the folder outlives the simulator.
  testing::SimulatorService simulator_{folder_.path()};
  std::string record_id_;
  Settings settings_;
  process::PosixCommandRunner runner_;
  testing::FakeClock clock_;  // fmsadmin's retry pauses cost no time
  http::CurlHttpClient curl_;
};

// The steps build on each other: the file closed by the second is the one removed by the third,
// all through one engine session.
TEST_F(ModuleManagerSimTest, OpenCloseAndRemoveKeepTheEngineInStep) {
  auto session = engine();
  manager("OPEN_FILE").change_file_status({{"operation", "OPEN_FILE"}}, *session);
  EXPECT_EQ(hosted_status(), "NORMAL");
  EXPECT_EQ(engine_status(), "NORMAL");
  EXPECT_EQ(last_activity_line(), "REPORT Opened Sales.fmp12");

  manager("CLOSE_FILE").change_file_status({{"operation", "CLOSE_FILE"}}, *session);
  EXPECT_EQ(hosted_status(), "CLOSED");
  EXPECT_EQ(engine_status(), "CLOSED");

  manager("REMOVE_FILE").remove(Json::object(), *session);
  EXPECT_EQ(hosted_status(), "not hosted");
  // Removal deletes the engine's record instead of marking it with another status.
  EXPECT_EQ(engine_status(), "no record");
  EXPECT_EQ(last_activity_line(), "REPORT Removed Sales.fmp12");
  session->close_session();
}

}  // namespace
}  // namespace quarn::dev
