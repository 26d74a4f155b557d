// A module file's scripts through the real libcurl client and the simulated server: the
// Data API session with the file's own account, the script catalogue, and OData runs with
// their outcomes. Requests meant for https://{host}/... are rerouted to the simulator.
#include <gtest/gtest.h>

#include "fms/file_scripts.h"
#include "fms/script_catalogue.h"
#include "http/curl_http_client.h"
#include "support/error_text.h"
#include "support/odata_texts.h"
#include "support/recording_activity_log.h"
#include "support/rerouting_http_client.h"
#include "support/simulator_service.h"
#include "support/temp_folder.h"

namespace quarn::fms {
namespace {

using Json = nlohmann::ordered_json;
using Line = testing::RecordingActivityLog::Line;

// Two different host names, though both lead to the simulator, so that the hosts recorded by the
// rerouting client show which server each request was meant for.
constexpr const char* kHost = "prod.example.test";
constexpr const char* kLocalHost = "dev.example.test";
// SetUp seeds this same account into the file, so signing in with it succeeds.
const FileAccount kTester{"tester", "T3st-pw"};

// A file whose name needs escaping in paths, with tests in a folder and a script with a
// blank in its name.
const Json kCatalogue = Json::parse(R"([
  {"name": "Startup", "isFolder": false, "result": "ok"},
  {"name": "Tests", "isFolder": true, "folderScriptNames": [
    {"name": "Test Invoices", "isFolder": false, "result": "all passed"},
    {"name": "Test_Empty", "isFolder": false}
  ]}
])");

class FileScriptsSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The "result" of a script in kCatalogue is what a run of it gives back: Startup answers "ok".
    // The file is seeded open, with its one account.
    simulator_.control(
        "seed/file",
        {{"name", "Sales Data.fmp12"},
         {"open", true},
         {"accounts",
          {{{"account", kTester.account_name}, {"password", kTester.account_password}}}},
         {"scripts", kCatalogue}});
  }

  testing::TempFolder folder_;
  // The members depend on each other in this order: the simulator needs the folder, client_ needs
  // curl_ and the simulator's port, and scripts_ needs client_. Reordering them would use a member
  // before it is built.
  testing::SimulatorService simulator_{folder_.path()};
  http::CurlHttpClient curl_;
  testing::ReroutingHttpClient client_{curl_, simulator_.port()};
  FileScripts scripts_{client_};
  testing::RecordingActivityLog activity_;
};

TEST_F(FileScriptsSimTest, ASessionReadsTheCatalogueAndIsClosed) {
  const std::string token =
      scripts_.authenticate_fm_data_api(kHost, "Sales Data.fmp12", kTester, activity_);
  const Json catalogue =
      scripts_.get_scripts_in_file(kLocalHost, "Sales Data.fmp12", token, activity_);
  // Only the scripts inside the folder "Tests" are expected; Startup lies outside it and must not
  // appear.
  EXPECT_EQ(extract_script_names(catalogue, "Tests"),
            (std::vector<std::string>{"Test Invoices", "Test_Empty"}));
  scripts_.close_fm_data_api_session(kHost, "Sales Data.fmp12", token, activity_);

  // The whole list is compared after the session is closed, so it also shows that a successful
  // close adds no line of its own.
  EXPECT_EQ(activity_.lines(), (std::vector<Line>{
                                   {"INFO", "Authenticating with FileMaker Data API..."},
                                   {"REPORT", "Succesfully authenticated with FileMaker Data API"},
                                   {"INFO", "Getting test scripts for Sales Data.fmp12..."},
                                   {"REPORT", "Succesfully got test scripts for Sales Data"},
                               }));
  // The journal is asked for the database name without .fmp12, and with its blank unescaped.
  const auto sessions = simulator_.journal("/fmi/data/v2/databases/Sales Data/sessions");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions.back().value("method", ""), "DELETE");
  EXPECT_EQ(sessions.back().value("status", 0), 200);
  // The old token is tried once more: "401 952" is the HTTP status followed by the Data API's code
  // for an invalid token.
  EXPECT_EQ(simulator_.data_api_answer_for("Sales Data", token), "401 952")
      << "the session is gone";
  // The catalogue is read from the server named for it, the sessions from theirs.
  EXPECT_EQ(client_.hosts(), (std::vector<std::string>{kHost, kLocalHost, kHost}));
}

TEST_F(FileScriptsSimTest, ClosingAnExpiredSessionIsAWarningAndOpensNoOther) {
  const std::string token =
      scripts_.authenticate_fm_data_api(kHost, "Sales Data.fmp12", kTester, activity_);
  // Expires the token after the login, so the close below is the first request to meet the
  // refusal.
  simulator_.control("faults/expire-tokens", {{"api", "data"}});
  // Drops the lines of the login, so that the comparison below sees what the close wrote and
  // nothing else.
  activity_.clear();
  scripts_.close_fm_data_api_session(kHost, "Sales Data.fmp12", token, activity_);
  EXPECT_EQ(activity_.lines(),
            (std::vector<Line>{
                {"WARNING",
                 "Could not close session in Sales Data: Invalid FileMaker Data API token (*)"}}));
  const auto sessions = simulator_.journal("/fmi/data/v2/databases/Sales Data/sessions");
  // Unlike the engine's own session, which logs in again when its token has expired, a module
  // file's session is left alone after the refused DELETE.
  ASSERT_EQ(sessions.size(), 2u) << "the login and the close, no second login";
  EXPECT_EQ(sessions.back().value("status", 0), 401);
  EXPECT_EQ(sessions.back().value("code", ""), "952");
}

TEST_F(FileScriptsSimTest, AWrongPasswordIsReportedAndRaised) {
  EXPECT_EQ(testing::error_text([&] {
              // The account name exists and only the password is wrong. The failure must reach the
              // caller as an exception as well as the activity log.
              scripts_.authenticate_fm_data_api(kHost, "Sales Data.fmp12", {"tester", "wrong"},
                                                activity_);
            }),
            "Invalid user account and/or password; please try again [212]");
  // Only the last line is compared, because the attempt may be announced before it fails.
  EXPECT_EQ(activity_.lines().back(),
            (Line{"ERROR",
                  "Could not authenticate with Sales Data using FM Data API: "
                  "Invalid user account and/or password; please try again [212]"}));
}

TEST_F(FileScriptsSimTest, ScriptRunsGiveTheirOutcomes) {
  // Makes runs of Test_Empty fail with a database error, although the script is in the catalogue;
  // "Missing Script" below covers a script that is not.
  simulator_.control("faults/odata", {{"file", "Sales Data"},
                                      {"script", "Test_Empty"},
                                      {"code", 802},
                                      {"message", "Unable to open file"}});
  struct Case {
    std::string script;
    std::optional<std::string> parameter;
    // Holds text when the script ran and a number when it did not. The number alone does not mean
    // success: Test_Empty fails with 200, so a caller has to look at which kind it holds.
    ScriptOutcome outcome;
    Line last_line;
  };
  // The order matters: the checks after the loop read the simulator's runs by position, with run 0
  // being Test Invoices and run 1 Startup.
  const std::vector<Case> cases = {
      {"Test Invoices",
       "run-7",
       std::string("all passed"),
       {"REPORT", "Script Test Invoices returned all passed"}},
      {"Startup", std::nullopt, std::string("ok"), {"REPORT", "Script Startup returned ok"}},
      {"Missing Script",
       std::nullopt,
       404,
       {"WARNING", "Script Missing Script failed to run: " + testing::kOdata400Text}},
      {"Test_Empty",
       std::nullopt,
       200,
       {"WARNING",
        "Script Test_Empty failed to run: Unable to open file. Make sure OData access is enabled "
        "for the "
        "specified account in the file. In FileMaker Pro, go to File -> Manage -> Security and "
        "enable "
        "the fmodata extended privilege for the specified account."}},
  };
  for (const Case& c : cases) {
    // Names the script in a failure message, since the checks of all cases share the same lines.
    SCOPED_TRACE(c.script);
    EXPECT_EQ(scripts_.run_fm_script(kHost, "Sales Data.fmp12", kTester, c.script, activity_,
                                     c.parameter),
              c.outcome);
    EXPECT_EQ(activity_.lines().back(), c.last_line);
  }
  // What the server ran: the decoded names, the parameter only where one was given.
  const Json runs = simulator_.read("runs/odata");
  // The two failed runs are counted too, giving four. A wrong count stops the test before runs is
  // indexed below.
  ASSERT_EQ(runs.size(), cases.size());
  EXPECT_EQ(runs[0]["database"], "Sales Data");
  EXPECT_EQ(runs[0]["script"], "Test Invoices");
  EXPECT_EQ(runs[0]["parameter"], "run-7");
  EXPECT_TRUE(runs[1]["parameter"].is_null());
}

}  // namespace
}  // namespace quarn::fms
