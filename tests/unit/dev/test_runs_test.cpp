/*
 * Checks refresh_tests and run_fm_scripts by queueing HTTP replies and comparing the requests and
 * activity lines that result. A refresh logs in to the file's Data API, reads its script catalogue
 * and the engine's tests, adds and deletes the difference, and closes the session. A run is
 * registered with the engine, marked as running, carried out through OData and given a final state
 * with its seconds. Replies for one address are used in the order they were queued, and tests that
 * loop over cases clear the recorded requests after each. Time comes from a fake clock, so long
 * waits cost nothing.
 */
#include "dev/test_runs.h"

#include <gtest/gtest.h>

#include "support/error_text.h"
#include "support/fake_command_runner.h"
#include "support/odata_texts.h"
#include "unit/engine/engine_test_fixture.h"

namespace quarn::dev {
namespace {

using Json = nlohmann::ordered_json;
using testing::FakeHttpClient;
using namespace std::chrono_literals;

// The local server by the name its certificate is made out to, in every call to it.
const std::string kLocalHost = "dev.quarn.test";
// Built from kLocalHost and so defined after it: objects like these are initialised in the order
// they stand in the file.
const std::string kFileApi = "https://" + kLocalHost + "/fmi/data/v2/databases/Sales";
const std::string kCatalogueUrl = "https://dev.quarn.test/fmi/data/v2/databases/Sales/scripts";
// The script's name is added at the end in URL-encoded form, T%203 for the script T 3.
const std::string kOdata = "https://dev.quarn.test/fmi/odata/v4/Sales/Script.";
// Ends in the record id that module() gives the file, so the two must change together.
const std::string kTestList =
    std::string(testing::kEngineBase) + "/layouts/FileTestList/records/12";
const std::string kTestUrl = std::string(testing::kEngineBase) + "/layouts/Test/records/";
const std::string kTestRuns = testing::kTestRunsUrl;
const std::string kNoEngine = "Couldn't connect to server";

// The lines every refresh of Sales.fmp12 opens with, up to the file's catalogue.
const std::vector<std::string> kRefreshOpening = {
    "INFO Refreshing tests for Sales.fmp12...",
    "INFO Authenticating with FileMaker Data API...",
    "REPORT Succesfully authenticated with FileMaker Data API",
    "INFO Getting test scripts for Sales.fmp12...",
};

std::vector<std::string> joined(std::vector<std::string> lines,
                                const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// A Data API catalogue with the test folder nested in another, scripts outside it, and
// `tests` inside it.
Json catalogue(const std::vector<std::string>& tests) {
  // Starts as an array so that a list without tests gives an empty folder and not null.
  Json folder = Json::array();
  for (const std::string& name : tests) folder.push_back({{"name", name}, {"isFolder", false}});
  // Tests can be reached only through Quality, so the search has to go down into folders. Startup
  // lies outside both and must not be counted.
  return Json::array(
      {{{"name", "Startup"}, {"isFolder", false}},
       {{"name", "Quality"},
        {"isFolder", true},
        {"folderScriptNames",
         {{{"name", "Tests"}, {"isFolder", true}, {"folderScriptNames", folder}}}}}});
}

// The engine's file record with its Test portal: one row per (record id, name).
Json engine_tests(const std::vector<std::pair<std::string, std::string>>& rows) {
  Json portal = Json::array();
  for (const auto& [id, name] : rows)
    portal.push_back({{"recordId", id}, {"Test::ScriptName", name}});
  return {{"data", {{{"recordId", "12"}, {"portalData", {{"Test", portal}}}}}}};
}

// The argument is spliced in right after the code, so it has to begin with a comma unless it is
// empty. An empty one gives a result without a parameter, which is a case of its own below.
http::HttpResponse script_result(const std::string& result_member) {
  return {200, R"({"scriptResult": {"code": 0)" + result_member + "}}"};
}

// Sets the host name and the script time limit that requests are checked against, and builds the
// module whose fields reappear in them. The script_ helpers only queue replies, so they must be
// called before the operation under test.
class TestRunsTest : public testing::EngineFixture {
 protected:
  TestRunsTest() {
    settings_.engine_host = "dev.quarn.test";
    settings_.odata_script_time_limit = 45min;
  }

  // The file id comes back in the row of each added test, and the record id in kTestList. The
  // connection says localhost, yet calls are expected at kLocalHost, the name passed last.
  ModuleManager module() {
    ModuleFields fields{
        "RUN_TESTS", fms::ServerManager(
                         http_, {"admin", "pw", "localhost"}, [](std::string_view) {}, kLocalHost)};
    fields.file_name = "Sales.fmp12";
    fields.file_id = "F-9";
    fields.file_record_id = 12;
    fields.account_name = "tester";
    fields.account_password = "t-pw";
    return ModuleManager(std::move(fields),
                         {settings_, http_, runner_, clock_, [](std::string_view) {}});
  }

  // Every request but activity lines, as "METHOD url".
  std::vector<std::string> exchanges() const {
    std::vector<std::string> sent;
    for (const auto& request : record_requests())
      sent.push_back(std::string(http::text_of(request.method)) + " " + request.url);
    return sent;
  }

  // The token given out here is part of the address that script_close answers, so both must use
  // the same one.
  void script_login() {
    http_.reply_for(kFileApi + "/sessions", 200, "0", "OK", {{"token", "ft"}});
  }
  void script_close() { http_.reply_for(kFileApi + "/sessions/ft", 200); }
  void script_catalogue(const std::vector<std::string>& tests) {
    http_.reply_for(kCatalogueUrl, 200, "0", "OK", {{"scripts", catalogue(tests)}});
  }

  // A registered run `run_id` of the script `name` whose OData call answers `reply` after
  // `takes` of the peer's time (the call's two activity lines add 0.2 s to what is
  // measured); `meanwhile` runs while the script runs.
  void script_run(const std::string& run_id, const std::string& name, http::HttpResponse reply,
                  Clock::Duration takes = 0ms, std::function<void()> meanwhile = {}) {
    // Queues the replies to a run's four requests: register it, mark it running, call the script,
    // store the final state. The second and the fourth share an address and are told apart by
    // order alone. The name is joined to the address as it stands, so the caller encodes it.
    http_.reply_for(kTestRuns, 200, "0", "OK", {{"recordId", run_id}, {"modId", "0"}});
    http_.reply_for(kTestRuns + "/" + run_id, 200);
    // The callback runs while the script call is being answered, so the time it adds to the fake
    // clock counts as the script's.
    http_.reply_for(kOdata + name, std::move(reply), [this, takes, meanwhile] {
      clock_.sleep_for(takes);
      if (meanwhile) meanwhile();
    });
    http_.reply_for(kTestRuns + "/" + run_id, 200);
  }

  testing::FakeCommandRunner runner_;
};

TEST_F(TestRunsTest, ARefreshBringsTheEngineToTheFilesTests) {
  struct Case {
    std::string name;
    std::string folder;
    std::vector<std::string> in_file;
    std::vector<std::pair<std::string, std::string>> in_engine;
    std::vector<std::string> added;    // in one request
    std::vector<std::string> deleted;  // record ids
    std::vector<std::string> lines;    // after the catalogue's
  };
  // In the first case the file has T1, T2 and T3, the engine T2 and Gone twice. T2 matches, so T1
  // and T3 are added in one request and records 41 and 42 deleted one by one; a name could not
  // tell the twins apart. The second case shows that order does not matter: T1, T2 against T2, T1
  // changes nothing.
  const std::vector<Case> cases = {
      {"adds the new, deletes the gone (twins each by its own id)",
       "Tests",
       {"T1", "T2", "T3"},
       {{"40", "T2"}, {"41", "Gone"}, {"42", "Gone"}},
       {"T1", "T3"},
       {"41", "42"},
       {"INFO Found 3 test scripts in Tests", "INFO Found 3 test scripts in engine",
        "REPORT Added 2 tests", "REPORT Deleted 2 tests"}},
      {"the same names: nothing to add or delete",
       "Tests",
       {"T1", "T2"},
       {{"40", "T2"}, {"41", "T1"}},
       {},
       {},
       {"INFO Found 2 test scripts in Tests", "INFO Found 2 test scripts in engine"}},
      {"a folder the file lacks: every engine test goes",
       "Nowhere",
       {"T1"},
       {{"40", "T1"}},
       {},
       {"40"},
       {"INFO Found 0 test scripts in Nowhere", "INFO Found 1 test scripts in engine",
        "REPORT Deleted 1 tests"}},
      {"an engine without tests gets them all",
       "Tests",
       {"T1"},
       {},
       {"T1"},
       {},
       {"INFO Found 1 test scripts in Tests", "INFO Found 0 test scripts in engine",
        "REPORT Added 1 tests"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = make_engine();
    auto manager = module();
    script_login();
    script_catalogue(c.in_file);
    // The question mark keeps the read apart from the update of the same record, which has no
    // query.
    http_.reply_for(kTestList + "?", 200, "0", "OK", engine_tests(c.in_engine));
    if (!c.added.empty()) http_.reply_for(kTestList, 200);
    for (const std::string& id : c.deleted) http_.reply_for(kTestUrl + id, 200);
    script_close();

    refresh_tests(manager, {{"script_folder", c.folder}}, *engine);

    EXPECT_EQ(
        activity_lines(),
        joined(kRefreshOpening, joined({"REPORT Succesfully got test scripts for Sales"},
                                       joined(c.lines, {"INFO Closed FM Data API session"}))));
    // Additions come before deletions, and the session is closed last. Since the list is built
    // from the case, one without additions also proves that no empty update is sent.
    std::vector<std::string> expected = {
        "POST " + kFileApi + "/sessions", "GET " + kCatalogueUrl,
        "GET " + kTestList + "?portal=%5B%22Test%22%5D&_offset.Test=1&_limit.Test=500"};
    if (!c.added.empty()) expected.push_back("PATCH " + kTestList);
    for (const std::string& id : c.deleted) expected.push_back("DELETE " + kTestUrl + id);
    expected.push_back("DELETE " + kFileApi + "/sessions/ft");
    EXPECT_EQ(exchanges(), expected);
    if (!c.added.empty()) {
      Json rows = Json::array();
      for (const std::string& name : c.added)
        rows.push_back({{"Test::FK_File", "F-9"}, {"Test::ScriptName", name}});
      // Index 3 is the update, after the login, the catalogue and the read of the engine's tests.
      // The same request names CommitRecord as a script to run.
      EXPECT_EQ(testing::json_body(record_requests()[3]),
                Json({{"portalData", {{"Test", rows}}}, {"script", "CommitRecord"}}));
    }
    EXPECT_FALSE(manager.fields().fm_api_token) << "the session is let go";
    // A reply left over would mean that an expected request was not made, and it could answer one
    // of the next case. Clearing the requests keeps the comparisons to a single case.
    http_.expect_all_replies_used();
    http_.clear_requests();
  }
}

// A step that fails stops the refresh after its own line; the session goes in every case.
TEST_F(TestRunsTest, ARefreshThatFailsSaysSoAndStillClosesTheSession) {
  const std::string tests_read =
      "GET " + kTestList + "?portal=%5B%22Test%22%5D&_offset.Test=1&_limit.Test=500";
  struct Case {
    std::string name;
    Json payload;
    std::function<void()> script;
    std::string error;
    std::vector<std::string> lines;  // every activity line, in order
    std::vector<std::string> exchanges;
  };
  const Json tests = {{"script_folder", "Tests"}};
  // The cases go through the refresh step by step. Each queues replies up to the failing request,
  // and one for closing the session if the login succeeded.
  const std::vector<Case> cases = {
      {"the login is refused: no session to close",
       tests,
       [this] {
         // No token was given out, so no closing request is expected and no reply to one is
         // queued.
         http_.reply_for(kFileApi + "/sessions", 401, "212",
                         "Invalid user account and/or password; please try again");
       },
       "Invalid user account and/or password; please try again [212]",
       {"INFO Refreshing tests for Sales.fmp12...",
        "INFO Authenticating with FileMaker Data API...",
        "ERROR Could not authenticate with Sales using FM Data API: Invalid user account and/or "
        "password; please try again [212]",
        "ERROR Error loading tests"},
       {"POST " + kFileApi + "/sessions"}},
      {"no script folder in the request",
       Json::object(),
       [this] {
         // The folder is read from the payload only after the login, so a payload without one
         // still opens a session that has to be closed.
         script_login();
         script_close();
       },
       "'script_folder'",
       {"INFO Refreshing tests for Sales.fmp12...",
        "INFO Authenticating with FileMaker Data API...",
        "REPORT Succesfully authenticated with FileMaker Data API", "ERROR Error loading tests",
        "INFO Closed FM Data API session"},
       {"POST " + kFileApi + "/sessions", "DELETE " + kFileApi + "/sessions/ft"}},
      {"a script folder that is not a name",
       {{"script_folder", nullptr}},
       [this] {
         // A null is there but is no text, hence an error other than the one for a missing member.
         script_login();
         script_close();
       },
       "script_folder must be a text",
       {"INFO Refreshing tests for Sales.fmp12...",
        "INFO Authenticating with FileMaker Data API...",
        "REPORT Succesfully authenticated with FileMaker Data API", "ERROR Error loading tests",
        "INFO Closed FM Data API session"},
       {"POST " + kFileApi + "/sessions", "DELETE " + kFileApi + "/sessions/ft"}},
      {"the catalogue cannot be read",
       tests,
       [this] {
         script_login();
         // The error carries the HTTP status 401 and not the code 952 from the body.
         http_.reply_for(kCatalogueUrl, 401, "952", "Invalid FileMaker Data API token (*)");
         script_close();
       },
       "Error getting test scripts for Sales: Invalid FileMaker Data API token (*) [401]",
       joined(kRefreshOpening,
              {"ERROR Error getting test scripts for Sales: Invalid FileMaker Data API token (*) "
               "[401]",
               "ERROR Error loading tests", "INFO Closed FM Data API session"}),
       {"POST " + kFileApi + "/sessions", "GET " + kCatalogueUrl,
        "DELETE " + kFileApi + "/sessions/ft"}},
      {"the engine's tests cannot be read",
       tests,
       [this] {
         script_login();
         script_catalogue({"T1"});
         http_.reply_for(kTestList + "?", 500, "101", "Record is missing");
         script_close();
       },
       "[500] [101]",
       joined(kRefreshOpening, {"REPORT Succesfully got test scripts for Sales",
                                "INFO Found 1 test scripts in Tests",
                                "ERROR Error getting script tests for file id 12: [500] [101]",
                                "ERROR Error loading tests", "INFO Closed FM Data API session"}),
       {"POST " + kFileApi + "/sessions", "GET " + kCatalogueUrl, tests_read,
        "DELETE " + kFileApi + "/sessions/ft"}},
      {"the engine refuses the new tests: none is deleted",
       tests,
       [this] {
         // The engine has Gone, which the file lacks, so a deletion would be due. The refused
         // addition ends the refresh first, and the engine keeps its old tests.
         script_login();
         script_catalogue({"T1"});
         http_.reply_for(kTestList + "?", 200, "0", "OK", engine_tests({{"40", "Gone"}}));
         http_.reply_for(kTestList, 500, "504", "Field validation failed");
         script_close();
       },
       "[500] [504]",
       joined(kRefreshOpening,
              {"REPORT Succesfully got test scripts for Sales",
               "INFO Found 1 test scripts in Tests", "INFO Found 1 test scripts in engine",
               "ERROR Error adding tests to file id 12: [500] [504]", "ERROR Error loading tests",
               "INFO Closed FM Data API session"}),
       {"POST " + kFileApi + "/sessions", "GET " + kCatalogueUrl, tests_read, "PATCH " + kTestList,
        "DELETE " + kFileApi + "/sessions/ft"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = make_engine();
    auto manager = module();
    c.script();
    EXPECT_EQ(testing::error_text([&] { refresh_tests(manager, c.payload, *engine); }), c.error);
    EXPECT_EQ(activity_lines(), c.lines);
    EXPECT_EQ(exchanges(), c.exchanges);
    http_.expect_all_replies_used();
    http_.clear_requests();
  }
}

// The folder is empty, so both engine tests have to go. The refusal for A is logged under its name
// and B is still deleted. The count in the closing line covers both, and the refresh does not
// throw.
TEST_F(TestRunsTest, ATestThatCannotBeDeletedDoesNotStopTheRefresh) {
  auto engine = make_engine();
  auto manager = module();
  script_login();
  script_catalogue({});
  http_.reply_for(kTestList + "?", 200, "0", "OK", engine_tests({{"40", "A"}, {"41", "B"}}));
  http_.reply_for(kTestUrl + "40", 500, "101", "Record is missing");
  http_.reply_for(kTestUrl + "41", 200);
  script_close();
  refresh_tests(manager, {{"script_folder", "Tests"}}, *engine);
  EXPECT_EQ(activity_lines(),
            joined(kRefreshOpening,
                   {"REPORT Succesfully got test scripts for Sales",
                    "INFO Found 0 test scripts in Tests", "INFO Found 2 test scripts in engine",
                    "ERROR Error deleting test A: [500] [101] [Record is missing]",
                    "REPORT Deleted 2 tests", "INFO Closed FM Data API session"}));
}

TEST_F(TestRunsTest, EachTestRunsInItsOwnRunOnTheLocalServer) {
  auto engine = make_engine();
  auto manager = module();
  // Used up by the registration of T1, so T2 gets the next reply for this address. Without a run
  // record, T1's script is not called at all.
  http_.reply_for(kTestRuns, 500, "101", "Record is missing");  // the first cannot be registered
  script_run("R2", "T2", script_result(R"(, "resultParameter": "1")"), 2700ms);
  // The name is encoded in the address but plain in the activity lines. A refused script call is a
  // WARNING, not an ERROR, and does not make run_fm_scripts throw.
  script_run("R3", "T%203", {404, "{}"});
  run_fm_scripts(manager,
                 {{"scripts",
                   {{{"name", "T1"}, {"test_id", 7}},
                    {{"name", "T2"}, {"test_id", "008"}},
                    {{"name", "T 3"}, {"test_id", 9}}}}},
                 *engine);

  EXPECT_EQ(activity_lines(),
            (std::vector<std::string>{
                "ERROR Error registering test run for test id 7: [500] [101] [Record is missing]",
                "INFO Starting script T2...", "REPORT Script T2 returned 1",
                "INFO Starting script T 3...",
                "WARNING Script T 3 failed to run: " + testing::kOdata400Text}));
  EXPECT_EQ(exchanges(), (std::vector<std::string>{
                             "POST " + kTestRuns, "POST " + kTestRuns, "PATCH " + kTestRuns + "/R2",
                             "POST " + kOdata + "T2", "PATCH " + kTestRuns + "/R2",
                             "POST " + kTestRuns, "PATCH " + kTestRuns + "/R3",
                             "POST " + kOdata + "T%203", "PATCH " + kTestRuns + "/R3"}));
  EXPECT_EQ(test_run_states("R2"), (std::vector<std::string>{"Running... 0", "Completed 2"}));
  EXPECT_EQ(
      test_run_states("R3"),
      (std::vector<std::string>{"Running... 0", "OData Access Error or Invalid Script Name 0"}));
  // Positions follow the list of exchanges above: 1 and 5 register T2 and T 3, and 3 is the script
  // call of T2.
  const auto requests = record_requests();
  // Each test's engine id as the request gave it, text or number.
  EXPECT_EQ(testing::json_body(requests[1])["fieldData"]["TestRun::FK_Test"], "008");
  EXPECT_EQ(testing::json_body(requests[5])["fieldData"]["TestRun::FK_Test"], 9);
  EXPECT_EQ(requests[3].time_limit, std::chrono::seconds(45min)) << "the configured limit";
  EXPECT_EQ(requests[3].headers.at("Authorization"), "Basic dGVzdGVyOnQtcHc=");
}

// Durations are measured around the script call: peer time plus its two activity lines.
TEST_F(TestRunsTest, TheFinalStateFollowsTheScriptsOutcome) {
  struct Case {
    std::optional<http::HttpResponse> reply;  // none: no reply came
    Clock::Duration takes;
    std::string state;
  };
  // Only the text "1" counts as completed. Another text, an empty one or none at all is a failure,
  // and so is a script code such as 802 inside a 200 reply. Statuses 400 and 404 share one state,
  // 501 and 502 another, while 500 is a plain failure. The first two rows show that seconds are
  // cut, not rounded: 2.7 + 0.2 = 2.9 s gives 2, and 2.8 + 0.2 = 3.0 s gives 3.
  const Case cases[] = {
      {script_result(R"(, "resultParameter": "1")"), 2700ms, "Completed 2"},
      {script_result(R"(, "resultParameter": "1")"), 2800ms, "Completed 3"},
      {script_result(R"(, "resultParameter": "0")"), 0ms, "Failed 0"},
      {script_result(R"(, "resultParameter": "true")"), 0ms, "Failed 0"},
      {script_result(R"(, "resultParameter": "")"), 0ms, "Failed 0"},
      {script_result(""), 0ms, "Failed 0"},
      {http::HttpResponse{200, R"({"scriptResult": {"code": 802, "message": "No access"}})"}, 0ms,
       "Failed 0"},
      {http::HttpResponse{400, "{}"}, 0ms, "OData Access Error or Invalid Script Name 0"},
      {http::HttpResponse{404, "{}"}, 1200ms, "OData Access Error or Invalid Script Name 1"},
      {http::HttpResponse{501, "{}"}, 0ms, "OData Config Error 0"},
      {http::HttpResponse{502, ""}, 0ms, "OData Config Error 0"},
      {http::HttpResponse{500, ""}, 0ms, "Failed 0"},
      {std::nullopt, 61s, "Failed 61"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    auto engine = make_engine();
    auto manager = module();
    http_.reply_for(kTestRuns, 200, "0", "OK", {{"recordId", "R1"}, {"modId", "0"}});
    http_.reply_for(kTestRuns + "/R1", 200);
    if (c.reply) {
      http_.reply_for(kOdata + "T1", *c.reply, [this, &c] { clock_.sleep_for(c.takes); });
    } else {
      // The callback throws in place of a reply, so the empty response is not delivered. The clock
      // moves first, which puts the 61 s of waiting into the stored duration.
      http_.reply_for(kOdata + "T1", {}, [this, &c] {
        clock_.sleep_for(c.takes);
        throw Error(kNoEngine);
      });
    }
    http_.reply_for(kTestRuns + "/R1", 200);
    run_fm_scripts(manager, {{"scripts", {{{"name", "T1"}, {"test_id", 7}}}}}, *engine);
    EXPECT_EQ(test_run_states("R1"), (std::vector<std::string>{"Running... 0", c.state}));
    http_.expect_all_replies_used();
    http_.clear_requests();
  }
}

// A failure outside the script call stops the runs with its ERROR line; a run it caught
// after "Running..." ends "Failed" with the seconds it ran, never left running.
TEST_F(TestRunsTest, AFailureStopsTheRunsAndEndsTheRunItCaught) {
  const Json t1 = {{"name", "T1"}, {"test_id", 7}};
  const Json t2 = {{"name", "T2"}, {"test_id", 8}};
  const std::string error_prefix = "ERROR Error running script in Sales.fmp12: ";
  struct Case {
    std::string name;
    Json payload;
    std::function<void()> script;
    std::string error;
    std::vector<std::string> lines;
    std::vector<std::string> states;  // of R1
  };
  // Entries are checked as their turn comes: T1 runs to its end before the nameless entry stops
  // the list, and T2 is not reached. A test id is checked before its run is registered, so that
  // case has no states. In the second case the braces build an object with a name member, not a
  // list.
  const std::vector<Case> cases = {
      {"no script list", Json::object(), [] {}, "'scripts'", {error_prefix + "'scripts'"}, {}},
      {"a script list that is not a list",
       {{"scripts", {{"name", "T1"}}}},
       [] {},
       "'scripts' is not a list",
       {error_prefix + "'scripts' is not a list"},
       {}},
      {"an entry without a name, after one that ran",
       {{"scripts", {t1, {{"test_id", 8}}, t2}}},
       [this] { script_run("R1", "T1", script_result(R"(, "resultParameter": "1")")); },
       "'name'",
       {"INFO Starting script T1...", "REPORT Script T1 returned 1", error_prefix + "'name'"},
       {"Running... 0", "Completed 0"}},
      {"an entry whose test id is not an id",
       {{"scripts", {{{"name", "T1"}, {"test_id", Json::array()}}}}},
       [] {},
       "'test_id' is not an id",
       {error_prefix + "'test_id' is not an id"},
       {}},
      {"the engine is lost when the script starts",
       {{"scripts", {t1, t2}}},
       [this] {
         // Queued by hand without a reply for the script, which must not be called: the log
         // already fails on the starting line. Runs are stored at another address, so the final
         // state still gets through.
         http_.reply_for(kTestRuns, 200, "0", "OK", {{"recordId", "R1"}, {"modId", "0"}});
         http_.reply_for(kTestRuns + "/R1", 200);
         http_.fail_for(testing::kSubLogUrl, kNoEngine);
         http_.reply_for(kTestRuns + "/R1", 200);
       },
       kNoEngine,
       {"INFO Starting script T1...", error_prefix + kNoEngine},
       {"Running... 0", "Failed 0"}},
      {"the engine is lost after the script ran for 3.5 s",
       {{"scripts", {t1, t2}}},
       [this] {
         // The log is cut off while the script runs, so the starting line gets through and the
         // line with the result is the first to fail. 3.4 s and 0.1 s for the starting line make
         // 3.5 s, stored as 3. The run ends Failed even though the script returned 1.
         script_run("R1", "T1", script_result(R"(, "resultParameter": "1")"), 3400ms,
                    [this] { http_.fail_for(testing::kSubLogUrl, kNoEngine); });
       },
       kNoEngine,
       {"INFO Starting script T1...", "REPORT Script T1 returned 1", error_prefix + kNoEngine},
       {"Running... 0", "Failed 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = make_engine();
    auto manager = module();
    c.script();
    EXPECT_EQ(testing::error_text([&] { run_fm_scripts(manager, c.payload, *engine); }), c.error);
    EXPECT_EQ(activity_lines(), c.lines);
    EXPECT_EQ(test_run_states("R1"), c.states);
    http_.expect_all_replies_used();
    http_.clear_requests();
  }
}

TEST_F(TestRunsTest, AnEmptyScriptListRunsNothing) {
  auto engine = make_engine();
  auto manager = module();
  run_fm_scripts(manager, {{"scripts", Json::array()}}, *engine);
  // Looks at all requests, activity lines included: an empty list is no error and is not even
  // announced.
  EXPECT_TRUE(http_.requests().empty());
}

}  // namespace
}  // namespace quarn::dev
