// The test refresh and script run endpoints through the development route table: what a
// request must carry before anything outside is asked, the server check in the request,
// and the queued work's whole activity log with the module built from the request.
#include "api/test_endpoints.h"

#include <gtest/gtest.h>

#include <mutex>

#include "api/development_routes.h"
#include "http/server_bindings.h"
#include "ops/operation.h"
#include "ops/operation_manager.h"
#include "support/deadline.h"
#include "support/fake_command_runner.h"
#include "support/fake_process_starter.h"
#include "unit/engine/engine_test_fixture.h"

namespace quarn::api {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

const std::string kFileApi = "https://dev.quarn.test/fmi/data/v2/databases/Sales";
// The catalogue and the script calls go to settings_.engine_host, which the fixture sets to
// dev.quarn.test, and not to the server.url of the request. If that setting changes, these two
// addresses must change with it, or the scripted replies no longer match what is asked.
const std::string kCatalogue = "https://dev.quarn.test/fmi/data/v2/databases/Sales/scripts";
const std::string kOdata = "https://dev.quarn.test/fmi/odata/v4/Sales/Script.";
// The host is the same as the one the remote server tests pass to request_body, so the two have to
// be changed together.
const std::string kAdminApi = "https://prod.quarn.test/fmi/admin/api/v2";
// The 12 is the record id from the path in kRefresh and kRun. The body's file id is 9, so a mix-up
// of the two ids would show in the address or in the new records.
const std::string kTestList =
    std::string(testing::kEngineBase) + "/layouts/FileTestList/records/12";
const std::string kTestRuns = testing::kTestRunsUrl;
const std::string kRefresh = "/files/12/tests/refresh";
const std::string kRun = "/files/12/scripts/run";
const std::string kUrlRefusal =
    "server.url must be a host name or address with an optional port (host[:port])";
const std::string kRecordIdRefusal = "file_record_id must be a record id (decimal digits)";

// A request body for Sales.fmp12 (engine id 9) on `url`, with the file's test folder and
// one test.
Json request_body(const std::string& url = "localhost") {
  // Valid for both endpoints as it stands; tests change or remove single members of it. With the
  // default "localhost" no Admin API exchange is expected, so such tests script no replies for
  // one.
  return {
      {"operation", "RUN_TESTS"},
      {"log_refs", {{"log_id", "L-7"}, {"user_id", 42}}},
      {"server", {{"url", url}, {"admin_username", "admin"}, {"admin_password", "adm-pw"}}},
      {"file", {{"name", "Sales.fmp12"}, {"id", 9}, {"account", "tester"}, {"password", "t-pw"}}},
      {"script_folder", "Tests"},
      {"scripts", {{{"name", "T1"}, {"test_id", 7}}}}};
}

// Builds the Admin API envelope with `response` beside `messages`. The extra pair of braces around
// the code and text makes `messages` a list holding one object; with one pair fewer it would
// become the object itself.
http::HttpResponse admin_reply(int status, const std::string& code, const std::string& text,
                               Json response = Json::object()) {
  return {status,
          Json{{"response", std::move(response)}, {"messages", {{{"code", code}, {"text", text}}}}}
              .dump()};
}

// Serves the development routes in memory on top of the engine fixture's fakes. Members are
// initialised in the order they are declared, so services_ has to stay below the runner, queue,
// journal and starter it is built from, and below the mutex and the lines its print callback uses.
class TestEndpointsTest : public testing::EngineFixture {
 protected:
  TestEndpointsTest() {
    settings_.engine_host = "dev.quarn.test";
    router_.mount(kDevelopmentPrefix, development_routes(services_));
  }

  // Hands the request straight to http::serve, so no socket is opened and the reply is complete on
  // return. The body goes out unchanged, which lets a test send text that is not JSON. Paths are
  // given without kDevelopmentPrefix.
  httplib::Response post(const std::string& path, const std::string& body) {
    httplib::Request request;
    request.method = "POST";
    request.path = std::string(kDevelopmentPrefix) + path;
    request.body = body;
    httplib::Response response;
    http::serve(router_, request, response);
    return response;
  }
  // A std::string argument matches the other overload exactly, so text that is already serialised
  // is not wrapped into a JSON string here.
  httplib::Response post(const std::string& path, const Json& body) {
    return post(path, body.dump());
  }

  // Posts and waits for the queued work to end; the reply must be the accepted one.
  std::string accepted(const std::string& path, const Json& body) {
    const httplib::Response response = post(path, body);
    // EXPECT is used because gtest's ASSERT macros return without a value, which a function
    // returning a string cannot do.
    EXPECT_EQ(response.status, 200) << response.body;
    // The reply arrives while the work may still be queued or running. Without this wait the
    // callers would read a log and a request list that are not complete yet.
    testing::within_deadline("operations still running", [&] { operations_.wait_until_idle(); });
    const Json reply = Json::parse(response.body);
    EXPECT_EQ(reply["message"], "Operation initiated.");
    // A reply without the id gives an empty string here and no exception.
    return reply.value("operation_id", "");
  }

  // The activity log of an accepted operation `id` running `func`: the lines of its
  // request, BEGIN, `work`, END.
  static std::vector<std::string> operation_lines(const std::string& id, const std::string& func,
                                                  const std::vector<std::string>& work) {
    // These four lines come first in each accepted operation, which puts BEGIN at index 3; the run
    // test reads lines[3] on that ground. With empty `work` the result has five lines.
    std::vector<std::string> lines = {
        "DEBUG Quarn API Logger has been initialized", "REPORT Connected to Development Server",
        "DEBUG Operation " + id + " queued", "DEBUG BEGIN operation: " + func};
    lines.insert(lines.end(), work.begin(), work.end());
    lines.push_back("DEBUG END operation: " + func);
    return lines;
  }

  std::vector<std::string> console() const {
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    const std::lock_guard lock(console_mutex_);
    return console_;
  }

  testing::FakeCommandRunner runner_;
  // Mutable because console() is const and still has to lock it.
  mutable std::mutex console_mutex_;
  std::vector<std::string> console_;
  ops::OperationManager operations_{20};
  testing::FakeProcessStarter starter_{clock_};
  ops::OperationJournal journal_{folder_.path() / "operations"};
  DevelopmentServices services_{{settings_, http_, runner_, clock_,
                                 [this](std::string_view line) {
                                   // Lines come from the request and also from queued work, as the
                                   // refresh without a script folder shows, so each append takes
                                   // the lock. The view is stored as a string of its own, because
                                   // the text behind it may not outlive the call.
                                   const std::lock_guard lock(console_mutex_);
                                   console_.emplace_back(line);
                                 }},
                                operations_,
                                journal_,
                                starter_};
  http::Router router_;
};

// Each refusal names what is wrong before any step runs: no Admin API call to the remote
// server the body names, no engine session, nothing queued, nothing printed.
TEST_F(TestEndpointsTest, ARequestIsRefusedBeforeAnythingOutsideIsAsked) {
  struct Case {
    std::string name;
    std::string record_id;                // the path's
    std::function<void(Json&)> change;    // of a valid body
    std::optional<std::string> raw_body;  // instead of the body
    std::string error;
    bool error_is_prefix = false;
  };
  using Path = std::vector<std::string>;
  const auto set = [](Path path, Json value) -> std::function<void(Json&)> {
    return [path, value](Json& body) {
      Json* at = &body;
      for (const std::string& name : path) at = &(*at)[name];
      *at = value;
    };
  };
  const auto drop = [](Path path) -> std::function<void(Json&)> {
    return [path](Json& body) {
      Json* at = &body;
      for (size_t i = 0; i + 1 < path.size(); ++i) at = &(*at)[path[i]];
      at->erase(path.back());
    };
  };
  const std::function<void(Json&)> keep = [](Json&) {};
  const std::vector<Case> cases = {
      {"a record id with a letter", "12a", keep, {}, kRecordIdRefusal},
      {"a negative record id", "-12", keep, {}, kRecordIdRefusal},
      {"a record id beyond any record", "99999999999999999999", keep, {}, kRecordIdRefusal},
      {"a body that is not JSON", "12", keep, "{\"file\": ", "Invalid JSON body: ", true},
      {"a body that is a list", "12", keep, "[1]", "The request body must be a JSON object"},
      {"a file name that climbs",
       "12",
       set({"file", "name"}, "../Sales.fmp12"),
       {},
       R"(file.name must not contain "/" or "\")"},
      {"a file name with a backslash",
       "12",
       set({"file", "name"}, "a\\Sales.fmp12"),
       {},
       R"(file.name must not contain "/" or "\")"},
      {"a file name of two dots",
       "12",
       set({"file", "name"}, ".."),
       {},
       R"(file.name must not be "." or "..")"},
      {"an empty file name", "12", set({"file", "name"}, ""), {}, "file.name must not be empty"},
      {"a file name with a line break",
       "12",
       set({"file", "name"}, "Sa\nles.fmp12"),
       {},
       "file.name must not contain control characters"},
      {"a file name that is a number",
       "12",
       set({"file", "name"}, 5),
       {},
       "file.name must be a text"},
      {"a server with a path",
       "12",
       set({"server", "url"}, "prod.quarn.test/fmi"),
       {},
       kUrlRefusal},
      {"a server with credentials",
       "12",
       set({"server", "url"}, "x@prod.quarn.test"),
       {},
       kUrlRefusal},
      {"a server with a scheme",
       "12",
       set({"server", "url"}, "https://prod.quarn.test"),
       {},
       kUrlRefusal},
      {"a server with a blank", "12", set({"server", "url"}, "prod.quarn.test "), {}, kUrlRefusal},
      {"an empty file id",
       "12",
       set({"file", "id"}, ""),
       {},
       "file.id must be an engine id (a text or a number)"},
      {"a file id with a control character",
       "12",
       set({"file", "id"}, "F\x1b-9"),
       {},
       "file.id must be an engine id (a text or a number)"},
      {"a file id that is a list",
       "12",
       set({"file", "id"}, Json::array({9})),
       {},
       "file.id must be an engine id (a text or a number)"},
      {"no operation", "12", drop({"operation"}), {}, "'operation'"},
      {"no file", "12", drop({"file"}), {}, "'file'"},
      {"no file name", "12", drop({"file", "name"}), {}, "'name'"},
      {"no file id", "12", drop({"file", "id"}), {}, "'id'"},
      {"no file account", "12", drop({"file", "account"}), {}, "'account'"},
      {"no file password", "12", drop({"file", "password"}), {}, "'password'"},
      {"no server", "12", drop({"server"}), {}, "'server'"},
      {"no server url", "12", drop({"server", "url"}), {}, "'url'"},
      {"no admin account", "12", drop({"server", "admin_username"}), {}, "'admin_username'"},
      {"no admin password", "12", drop({"server", "admin_password"}), {}, "'admin_password'"},
  };
  for (const std::string& action : std::vector<std::string>{"/tests/refresh", "/scripts/run"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(action + ": " + c.name);
      Json body = request_body("prod.quarn.test");
      c.change(body);
      const httplib::Response response =
          post("/files/" + c.record_id + action, c.raw_body.value_or(body.dump()));
      EXPECT_EQ(response.status, 400);
      const std::string error = Json::parse(response.body).value("error", "");
      if (c.error_is_prefix) {
        EXPECT_TRUE(error.starts_with(c.error)) << error;
      } else {
        EXPECT_EQ(error, c.error);
      }
      EXPECT_TRUE(http_.requests().empty()) << "asked " << http_.requests().front().url;
      EXPECT_EQ(operations_.operation_count(), 0u);
      EXPECT_TRUE(console().empty());
      http_.clear_requests();
    }
  }
}

// The operation's own checks come after the server's: on the local server nothing is
// contacted before them either.
TEST_F(TestEndpointsTest, TheOperationsChecksAnswerWithTheirTexts) {
  // `console` holds the lines the refusal is expected to print, which differ by check although the
  // status is 400 in all cases.
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::string error;
    std::vector<std::string> console;
  };
  // The first case prints nothing, while absent logger fields are reported both in the reply and
  // on the console with the same text. Removing only user_id has the same outcome as removing
  // log_refs altogether.
  const std::vector<Case> cases = {
      {"an operation word that needs a branch",
       [](Json& body) { body["operation"] = "BRANCH_FILE"; },
       "Operation 'BRANCH_FILE' requires missing attribute(s): file_path, branch_name, module_name",
       {}},
      {"no log_refs",
       [](Json& body) { body.erase("log_refs"); },
       std::string(ops::kMissingLoggerFields),
       {std::string(ops::kMissingLoggerFields)}},
      {"log_refs without a user",
       [](Json& body) { body["log_refs"].erase("user_id"); },
       std::string(ops::kMissingLoggerFields),
       {std::string(ops::kMissingLoggerFields)}},
  };
  for (const std::string& path : {kRefresh, kRun}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(path + ": " + c.name);
      Json body = request_body();
      c.change(body);
      const httplib::Response response = post(path, body);
      EXPECT_EQ(response.status, 400);
      EXPECT_EQ(Json::parse(response.body), Json({{"error", c.error}}));
      EXPECT_TRUE(http_.requests().empty());
      EXPECT_EQ(console(), c.console);
      // Taken only after console() has returned and released the mutex. The mutex is not
      // recursive, so locking it before that call would hang the test.
      const std::lock_guard lock(console_mutex_);
      console_.clear();
    }
  }
}

// A server other than "localhost" is signed in to and asked for its status in the
// request; only a running one lets the work be queued.
TEST_F(TestEndpointsTest, ARemoteServerIsCheckedInTheRequest) {
  // `script` registers the server's replies and has to run before the request is posted;
  // `exchanges` lists the Admin API calls in the order they must be made.
  struct Case {
    std::string name;
    std::function<void()> script;
    int status;
    std::string error;  // when refused
    std::vector<std::string> exchanges;
  };
  const std::string login = "POST " + kAdminApi + "/user/auth";
  const std::string status = "GET " + kAdminApi + "/server/status";
  const std::string logout = "DELETE " + kAdminApi + "/user/auth/adm-tok";
  const auto signs_in = [this] {
    http_.reply_for(kAdminApi + "/user/auth", admin_reply(200, "0", "OK", {{"token", "adm-tok"}}));
  };
  // Registers the logout reply too, because the session is closed whatever status was reported.
  // The logout address ends in the token that signs_in handed out.
  const auto reports = [this](const std::string& word) {
    http_.reply_for(kAdminApi + "/server/status", admin_reply(200, "0", "OK", {{"status", word}}));
    http_.reply_for(kAdminApi + "/user/auth/adm-tok", admin_reply(200, "0", "OK"));
  };
  // A stopped server is still logged out of, so both answered logins expect three exchanges. A
  // refused login yields no token, hence no status call and no logout, and its error text is put
  // together as the code followed by the message in brackets.
  const std::vector<Case> cases = {
      {"a running server",
       [&] {
         signs_in();
         reports("RUNNING");
       },
       200,
       "",
       {login, status, logout}},
      {"a stopped server",
       [&] {
         signs_in();
         reports("STOPPED");
       },
       400,
       "FileMaker Server Error: Server is not running.",
       {login, status, logout}},
      {"a refused login",
       [this] {
         http_.reply_for(
             kAdminApi + "/user/auth",
             admin_reply(401, "212", "Invalid user account and/or password; please try again"));
       },
       400,
       "212 [Invalid user account and/or password; please try again]",
       {login}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    Json body = request_body("prod.quarn.test");
    // With no scripts the accepted case queues work that starts no script and registers no test
    // run, so the Admin API replies are the only ones to prepare.
    body["scripts"] = Json::array();
    const httplib::Response response = post(kRun, body);
    testing::within_deadline("operations still running", [&] { operations_.wait_until_idle(); });
    EXPECT_EQ(response.status, c.status) << response.body;
    if (c.status == 400) {
      EXPECT_EQ(Json::parse(response.body), Json({{"error", c.error}}));
      EXPECT_TRUE(activity_lines().empty()) << "no engine session";
    }
    std::vector<std::string> exchanges;
    // Keeps only method and address of the Admin API calls; whatever else the accepted case sends
    // is left out of the comparison.
    for (const auto& request : record_requests()) {
      if (request.url.starts_with(kAdminApi))
        exchanges.push_back(std::string(http::text_of(request.method)) + " " + request.url);
    }
    EXPECT_EQ(exchanges, c.exchanges);
    http_.expect_all_replies_used();
    // The next case compares its full list of exchanges, and the refused ones expect no activity
    // lines, so nothing may carry over from this one.
    http_.clear_requests();
  }
}

// The work runs with the module the request named: its account opens the file's Data API
// session, the engine id from the body goes into new test records, and the path's record
// id names the engine's file record. The BEGIN and END lines show no secret.
TEST_F(TestEndpointsTest, ARefreshRunsWithTheFileTheRequestNamed) {
  http_.reply_for(kFileApi + "/sessions", 200, "0", "OK", {{"token", "ft"}});
  const Json folder =
      Json::array({{{"name", "T1"}, {"isFolder", false}}, {{"name", "T2"}, {"isFolder", false}}});
  http_.reply_for(kCatalogue, 200, "0", "OK",
                  {{"scripts",
                    {{{"name", "Startup"}, {"isFolder", false}},
                     {{"name", "Tests"}, {"isFolder", true}, {"folderScriptNames", folder}}}}});
  const Json portal = Json::array({{{"recordId", "40"}, {"Test::ScriptName", "T2"}},
                                   {{"recordId", "41"}, {"Test::ScriptName", "Gone"}}});
  http_.reply_for(kTestList + "?", 200, "0", "OK",
                  {{"data", {{{"recordId", "12"}, {"portalData", {{"Test", portal}}}}}}});
  http_.reply_for(kTestList, 200);
  http_.reply_for(std::string(testing::kEngineBase) + "/layouts/Test/records/41", 200);
  http_.reply_for(kFileApi + "/sessions/ft", 200);
  Json body = request_body();
  body["operation"] = "REFRESH_TESTS";
  body["file"]["id"] = "009";  // the engine's id, kept as it is given

  const std::string id = accepted(kRefresh, body);

  const std::string func =
      R"(ModuleManager.refresh_tests {"operation":"REFRESH_TESTS","server":{"admin_username":"admin",)"
      R"("admin_password":"*********","url":"localhost"},"file_name":"Sales.fmp12","file_id":"009",)"
      R"("file_record_id":12,"account_name":"tester","account_password":"*********"})";
  EXPECT_EQ(activity_lines(),
            operation_lines(id, func,
                            {"INFO Refreshing tests for Sales.fmp12...",
                             "INFO Authenticating with FileMaker Data API...",
                             "REPORT Succesfully authenticated with FileMaker Data API",
                             "INFO Getting test scripts for Sales.fmp12...",
                             "REPORT Succesfully got test scripts for Sales",
                             "INFO Found 2 test scripts in Tests",
                             "INFO Found 2 test scripts in engine", "REPORT Added 1 tests",
                             "REPORT Deleted 1 tests", "INFO Closed FM Data API session"}));
  const auto requests = record_requests();
  const auto login = std::find_if(requests.begin(), requests.end(), [](const auto& request) {
    return request.url == kFileApi + "/sessions";
  });
  ASSERT_NE(login, requests.end());
  EXPECT_EQ(login->headers.at("Authorization"), "Basic dGVzdGVyOnQtcHc=");  // tester:t-pw
  const auto added = std::find_if(requests.begin(), requests.end(), [](const auto& request) {
    return request.method == http::Method::kPatch && request.url == kTestList;
  });
  ASSERT_NE(added, requests.end());
  EXPECT_EQ(testing::json_body(*added)["portalData"]["Test"],
            Json::array({{{"Test::FK_File", "009"}, {"Test::ScriptName", "T1"}}}));
  EXPECT_EQ(id.size(), 36u);
}

// The request is accepted without a script folder; the work says what went wrong and the
// operation still ends.
TEST_F(TestEndpointsTest, ARefreshWithoutAScriptFolderIsAcceptedAndFailsInTheBackground) {
  http_.reply_for(kFileApi + "/sessions", 200, "0", "OK", {{"token", "ft"}});
  // The close of the session is scripted as well, because the failure must not leave it open.
  http_.reply_for(kFileApi + "/sessions/ft", 200);
  Json body = request_body();
  body.erase("script_folder");
  const std::string id = accepted(kRefresh, body);
  const std::vector<std::string> lines = activity_lines();
  // Guards the iterator arithmetic that follows: end() - 3 is valid only with at least three
  // lines. The range up to end() - 1 holds the two lines before END.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(
      std::vector<std::string>(lines.end() - 3, lines.end() - 1),
      (std::vector<std::string>{"ERROR Error loading tests", "INFO Closed FM Data API session"}));
  EXPECT_TRUE(lines.back().starts_with("DEBUG END operation: ModuleManager.refresh_tests "));
  // The console names the absent key, while the activity log only says that loading the tests
  // failed.
  EXPECT_EQ(console(),
            (std::vector<std::string>{"ERROR: Error running operation: 'script_folder'"}));
}

// Posts runs with one test or none and checks the log, the states written to the run record and
// the account used. Elapsed time is cut down to whole seconds: 2700 ms is recorded as 2, not
// rounded to 3.
TEST_F(TestEndpointsTest, RunsAreRecordedWithTheirStatesAndWholeSeconds) {
  struct Case {
    std::string name;
    Json scripts;
    std::function<void()> script;
    std::vector<std::string> work;    // activity lines between BEGIN and END
    // An empty list also marks the case in which no script call and no test run may happen.
    std::vector<std::string> states;  // of run R1
  };
  // Registers the replies in the order a run uses them: creating the record that gets id R1,
  // writing its running state, the script call, and writing the final state. The clock moves on
  // while the script is being answered, so the duration falls between the two states. `takes` is
  // captured by copy because that callback runs after this function has returned.
  const auto run_takes = [this](const std::string& name, const std::string& result,
                                Clock::Duration takes) {
    http_.reply_for(kTestRuns, 200, "0", "OK", {{"recordId", "R1"}, {"modId", "0"}});
    http_.reply_for(kTestRuns + "/R1", 200);
    http_.reply_for(
        kOdata + name,
        http::HttpResponse{
            200, Json({{"scriptResult", {{"code", 0}, {"resultParameter", result}}}}).dump()},
        [this, takes] { clock_.sleep_for(takes); });
    http_.reply_for(kTestRuns + "/R1", 200);
  };
  // The script's own code is 0 in both runs, so it is the result parameter that decides: "1"
  // completes the test and "0" fails it. test_id is given once as a number and once as text.
  const std::vector<Case> cases = {
      {"a passing test of 2.7 s",
       {{{"name", "T1"}, {"test_id", 7}}},
       [&] { run_takes("T1", "1", 2700ms); },
       {"INFO Starting script T1...", "REPORT Script T1 returned 1"},
       {"Running... 0", "Completed 2"}},
      {"a failing test",
       {{{"name", "T1"}, {"test_id", "7"}}},
       [&] { run_takes("T1", "0", 0ms); },
       {"INFO Starting script T1...", "REPORT Script T1 returned 0"},
       {"Running... 0", "Failed 0"}},
      {"no test at all", Json::array(), [] {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    Json body = request_body();
    body["scripts"] = c.scripts;
    const std::string id = accepted(kRun, body);
    const std::vector<std::string> lines = activity_lines();
    // The case without tests logs exactly five lines, four before the work and one after, and
    // lines[3] below relies on them.
    ASSERT_GE(lines.size(), 5u);
    // Taken from the log itself, so the comparison further down proves that END repeats the text
    // of BEGIN, whatever its arguments are.
    const std::string func = lines[3].substr(std::string("DEBUG BEGIN operation: ").size());
    EXPECT_TRUE(func.starts_with("ModuleManager.run_fm_scripts {")) << func;
    EXPECT_EQ(lines, operation_lines(id, func, c.work));
    EXPECT_EQ(test_run_states("R1"), c.states);
    const auto requests = record_requests();
    const auto odata = std::find_if(requests.begin(), requests.end(), [](const auto& request) {
      return request.url.starts_with(kOdata);
    });
    // Compares presence with expectation in both directions: a script call has to be there if
    // states are expected and must be absent otherwise.
    ASSERT_EQ(odata != requests.end(), !c.states.empty()) << "a script runs for each test";
    if (odata != requests.end()) {
      EXPECT_EQ(odata->headers.at("Authorization"), "Basic dGVzdGVyOnQtcHc=");
    }
    const bool registered = std::any_of(requests.begin(), requests.end(), [](const auto& request) {
      return request.url.starts_with(kTestRuns);
    });
    EXPECT_EQ(registered, !c.states.empty()) << "a test run only for a test";
    http_.expect_all_replies_used();
    http_.clear_requests();
  }
}

}  // namespace
}  // namespace quarn::api
