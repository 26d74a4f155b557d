// The engine client against the simulated engine, where the Data API's own rules matter:
// closing a session that has already ended, portal rows given a page at a time, and find
// requests read with FileMaker's operators.
#include <gtest/gtest.h>

#include "core/encoding.h"
#include "core/logging.h"
#include "engine/engine_manager.h"
#include "engine/file_records.h"
#include "engine/test_records.h"
#include "http/curl_http_client.h"
#include "support/fake_clock.h"
#include "support/simulator_service.h"
#include "support/temp_folder.h"

namespace quarn::engine {
namespace {

using Json = nlohmann::ordered_json;

// Runs the engine client over HTTP against a simulated engine, and checks both its results and
// what the simulator recorded. SetUp seeds an account, builds settings that point at the simulator
// and creates the client from them, so the account must exist and the simulator must be up before
// then. Tests add records with seed(), which returns the new record's id, then call the client and
// read rows or the request journal back.
class EngineRecordsSim : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::open_log_file(folder_.path() / "quarn.log");
    simulator_.control("seed/engine-account", {{"account", "engine-api"}, {"password", "S3cret"}});
    settings_.engine_path = simulator_.base_url() + "/fmi/data/vLatest/databases";
    settings_.engine_name = "quarn-engine";
    // Must encode the same account and password as the seeded account above, or the client's login
    // would not match it.
    settings_.engine_auth_key = base64_encode("engine-api:S3cret");
    engine_ = std::make_unique<EngineManager>(Json{{"log_id", "5"}, {"user_id", "2"}}, settings_,
                                              http_, clock_);
  }

  std::string seed(const std::string& layout, const Json& fields) {
    return simulator_.control("seed/engine/" + layout, {{"fieldData", fields}})["recordId"];
  }

  testing::TempFolder folder_;
  // Built from folder_'s path, so folder_ has to stay declared before it.
  testing::SimulatorService simulator_{folder_.path()};
  Settings settings_;
  http::CurlHttpClient http_;
  testing::FakeClock clock_;
  std::unique_ptr<EngineManager> engine_;
};

TEST_F(EngineRecordsSim, ClosingAnExpiredSessionLeavesNoSessionOpen) {
  // Ends the session on the simulator's side only; the client still holds the old token when it
  // closes.
  simulator_.control("faults/expire-tokens", {{"api", "data"}});
  engine_->close_session();
  std::vector<std::string> sessions;
  for (const Json& entry : simulator_.journal("/sessions")) {
    sessions.push_back(entry.value("method", "") + " " + std::to_string(entry.value("status", 0)));
  }
  // Two logins and three closes: both refused closes answer 401, and only the last one, after the
  // second login, succeeds.
  EXPECT_EQ(sessions, (std::vector<std::string>{"POST 200", "DELETE 401", "POST 200", "DELETE 401",
                                                "DELETE 200"}));
  EXPECT_EQ(simulator_.read("state")["sessions"]["data"].size(), 0u)
      << "the re-login's session is closed too";
  EXPECT_EQ(simulator_.read("engine/SubLog").back()["fieldData"]["SubLog::Type"], "WARNING");
}

TEST_F(EngineRecordsSim, AllTestsOfAFileAreRead) {
  const std::string file = seed("@Files", {{"File::Name", "Sales.fmp12"}});
  // Tests point to their file by File::ID, while get_tests_for_file takes the record id, so both
  // are needed.
  const std::string key = simulator_.read("engine/@Files")[0]["fieldData"]["File::ID"];
  // The Data API gives 50 portal rows by default, so 150 cannot come from one unpaged read.
  for (int i = 1; i <= 150; ++i)
    seed("Test", {{"Test::FK_File", key}, {"Test::ScriptName", "Test " + std::to_string(i)}});
  const Json data = get_tests_for_file(*engine_, file);
  const Json& rows = data[0]["portalData"]["Test"];
  ASSERT_EQ(rows.size(), 150u);
  EXPECT_EQ(rows.back()["Test::ScriptName"], "Test 150");
}

TEST_F(EngineRecordsSim, AFileIsFoundByItsWholeNameTakenLiterally) {
  // Records the operators of the name would also match, made first.
  for (const char* decoy : {"Q1 xy Sales.fmp12", "Q1 *@ Sales.fmp12 (copy)", "Q1 *@ Sales.fmp12"}) {
    // As a find pattern, * takes any run of characters and @ exactly one, so "Q1 *@ Sales.fmp12"
    // also fits "Q1 xy Sales.fmp12".
    seed("@Files", {{"File::FK_Server", "3"}, {"File::Name", decoy}});
  }
  const std::string other_server =
      seed("@Files", {{"File::FK_Server", "13"}, {"File::Name", "Q1 *@ Sales.fmp12"}});
  // The exact name was seeded third, hence record id 3; changing the order of the decoys changes
  // this number.
  EXPECT_EQ(get_file_record_id(Json(3), "Q1 *@ Sales.fmp12", *engine_), "3");
  EXPECT_EQ(get_file_record_id(Json(13), "Q1 *@ Sales.fmp12", *engine_), other_server);
}

}  // namespace
}  // namespace quarn::engine
