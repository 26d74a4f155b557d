/*
 * Runs FileScripts against a fake HTTP client and checks both sides of each call: the request that
 * went out and the lines that reached the activity log. Replies are queued on the client before
 * the call that consumes them, so the order of reply and call matters. Opening, closing and
 * listing go to the Data API's databases URL, the last two with a session token. Script runs go to
 * the OData URL with the account's Basic credentials and need no session. Failures surface
 * differently by call: opening and listing throw, closing only warns, and a script run returns its
 * outcome.
 */
#include "fms/file_scripts.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/fake_http_client.h"
#include "support/odata_texts.h"
#include "support/recording_activity_log.h"

namespace quarn::fms {
namespace {

using Json = nlohmann::ordered_json;
using Line = testing::RecordingActivityLog::Line;
using testing::FakeHttpClient;

// The Basic value is the Base64 form of name, colon and password, so changing either field means
// changing the header literals in the tests below.
const FileAccount kAccount{"tester", "pa55"};  // Basic dGVzdGVyOnBhNTU=

class FileScriptsTest : public ::testing::Test {
 protected:
  FakeHttpClient client_;
  testing::RecordingActivityLog engine_;
  // Built from client_, so it must stay declared after it: members are constructed in declaration
  // order.
  FileScripts scripts_{client_};
};

TEST_F(FileScriptsTest, OpensASessionOnTheFile) {
  client_.reply(200, "0", "OK", {{"token", "file-token"}});
  EXPECT_EQ(scripts_.authenticate_fm_data_api("prod.quarn.test", "Sales.fmp12", kAccount, engine_),
            "file-token");
  const auto request = client_.requests().at(0);
  EXPECT_EQ(request.method, http::Method::kPost);
  // The database part of the URL is the file name without its .fmp12 extension.
  EXPECT_EQ(request.url, "https://prod.quarn.test/fmi/data/v2/databases/Sales/sessions");
  EXPECT_EQ(request.headers, (http::Headers{{"Authorization", "Basic dGVzdGVyOnBhNTU="},
                                            {"Content-Type", "application/json"}}));
  // The login sends no body even though it declares a JSON content type; the credentials travel in
  // the header alone.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(request.body));
  EXPECT_EQ(
      engine_.lines(),
      (std::vector<Line>{{"INFO", "Authenticating with FileMaker Data API...", false},
                         {"REPORT", "Succesfully authenticated with FileMaker Data API", false}}));

  // Empties the log so that the last line read below can only come from the second login.
  engine_.clear();
  client_.reply(401, "212", "Invalid user account and/or password; please try again");
  EXPECT_THROW(scripts_.authenticate_fm_data_api("h", "Sales.fmp12", kAccount, engine_), Error);
  // The bracketed number is the FileMaker code 212 from the reply, not the HTTP status 401. The
  // text names the database, Sales, without its extension.
  EXPECT_EQ(
      engine_.lines().back(),
      (Line{"ERROR",
            "Could not authenticate with Sales using FM Data API: Invalid user account and/or "
            "password; please try again [212]",
            false}));
}

TEST_F(FileScriptsTest, ClosingReportsButNeverThrows) {
  // An absent token means there is no session to end, so the call returns without touching the
  // network.
  scripts_.close_fm_data_api_session("h", "Sales.fmp12", std::nullopt, engine_);
  EXPECT_TRUE(client_.requests().empty()) << "no token, no request";

  client_.reply(200);
  scripts_.close_fm_data_api_session("h", "Sales.fmp12", "tok", engine_);
  EXPECT_EQ(client_.requests().back().url, "https://h/fmi/data/v2/databases/Sales/sessions/tok");
  // The token is the last segment of the URL, so no Authorization header goes with it.
  EXPECT_TRUE(client_.requests().back().headers.empty());
  // A successful close is silent; only problems leave a line in the log.
  EXPECT_TRUE(engine_.lines().empty());

  // An expired session: the Data API answers 401; a file's session is not signed in again.
  client_.reply(401, "952", "Invalid FileMaker Data API token (*)");
  // Taken before the refused close, so the count afterwards proves that exactly one request
  // followed.
  const size_t sent = client_.requests().size();
  scripts_.close_fm_data_api_session("h", "Sales.fmp12", "tok", engine_);
  EXPECT_EQ(client_.requests().size(), sent + 1) << "no login after the 401";
  client_.fail("Couldn't connect to server");
  scripts_.close_fm_data_api_session("h", "Sales.fmp12", "tok", engine_);
  // The log was not cleared between the two failed closes, so both warnings are here in order. An
  // answer from the server gives "Could not close session", while a connection failure gives
  // "Unknown issue closing session".
  EXPECT_EQ(engine_.lines(),
            (std::vector<Line>{
                {"WARNING",
                 "Could not close session in Sales: Invalid FileMaker Data API token (*)", false},
                {"WARNING", "Unknown issue closing session in Sales: Couldn't connect to server",
                 false}}));
}

TEST_F(FileScriptsTest, ReadsTheCatalogueFromTheNamedServer) {
  // Json::array keeps the outer value an array with one folder object in it, the shape the call
  // must hand back unchanged.
  const Json catalogue =
      Json::array({{{"name", "Tests"}, {"isFolder", true}, {"folderScriptNames", Json::array()}}});
  client_.reply(200, "0", "OK", {{"scripts", catalogue}});
  EXPECT_EQ(scripts_.get_scripts_in_file("dev.quarn.test", "Sales.fmp12", "tok", engine_),
            catalogue);
  const auto request = client_.requests().back();
  EXPECT_EQ(request.url, "https://dev.quarn.test/fmi/data/v2/databases/Sales/scripts");
  EXPECT_EQ(request.headers.at("Authorization"), "Bearer tok");
  EXPECT_EQ(engine_.lines().front(),
            (Line{"INFO", "Getting test scripts for Sales.fmp12...", false}));
  EXPECT_EQ(engine_.lines().back(),
            (Line{"REPORT", "Succesfully got test scripts for Sales", false}));

  engine_.clear();
  client_.reply(401, "952", "Invalid token");
  try {
    scripts_.get_scripts_in_file("dev.quarn.test", "Sales.fmp12", "tok", engine_);
    // Reached only if the call returned normally; without it a missing exception would let the
    // test pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // Here the bracket holds the HTTP status 401 and not the reply's code 952, unlike the login
    // error. The same text is thrown and logged.
    EXPECT_STREQ(e.what(), "Error getting test scripts for Sales: Invalid token [401]");
  }
  EXPECT_EQ(engine_.lines().back(),
            (Line{"ERROR", "Error getting test scripts for Sales: Invalid token [401]", false}));
}

TEST_F(FileScriptsTest, ScriptRunOutcomes) {
  // The expected outcome is a string when the script gave a result, a number when a reply reported
  // failure, and empty when there was no result or no reply at all. Those last two look alike to
  // the caller, so only the log line tells them apart.
  struct Case {
    std::optional<http::HttpResponse> reply;  // none: no reply came
    ScriptOutcome expected;
    std::string last_line;
  };
  const std::string ok_1 = R"({"scriptResult": {"code": 0, "resultParameter": "1"}})";
  // The number in a failed outcome is the HTTP status, not the script's own code: a reply of 200
  // carrying script code 802 yields 200. Code 802 adds the hint about OData access, while code 101
  // logs just its message. Statuses 400 and 404 share one text, 500 has no explanation beyond its
  // number, and a 200 whose body is not JSON still counts as a failure.
  const Case cases[] = {
      {http::HttpResponse{200, ok_1}, std::string("1"), "REPORT Script Run Me returned 1"},
      {http::HttpResponse{200, R"({"scriptResult": {"code": 0}})"}, std::monostate{},
       "REPORT Script Run Me returned None"},
      {http::HttpResponse{200,
                          R"({"scriptResult": {"code": 802, "message": "Unable to open file"}})"},
       200,
       "WARNING Script Run Me failed to run: Unable to open file. Make sure OData access is "
       "enabled for the "
       "specified account in the file. In FileMaker Pro, go to File -> Manage -> Security and "
       "enable the "
       "fmodata extended privilege for the specified account."},
      {http::HttpResponse{200,
                          R"({"scriptResult": {"code": 101, "message": "Record is missing"}})"},
       200, "WARNING Script Run Me failed to run: Record is missing"},
      {http::HttpResponse{400, "{}"}, 400,
       "WARNING Script Run Me failed to run: " + testing::kOdata400Text},
      {http::HttpResponse{404, "{}"}, 404,
       "WARNING Script Run Me failed to run: " + testing::kOdata400Text},
      {http::HttpResponse{501, "{}"}, 501,
       "WARNING Script Run Me failed to run: (FM OData API 501 Error): OData access is not allowed "
       "for the "
       "full access account. In FileMaker Pro, go to File -> Manage -> Security and enable the "
       "fmodata "
       "extended privilege for the specified account."},
      {http::HttpResponse{502, ""}, 502,
       "WARNING Script Run Me failed to run: (FM OData API 502 Error): OData API is not enabled on "
       "server. In "
       "Admin Console, go to Connectors and enable OData."},
      {http::HttpResponse{500, ""}, 500, "WARNING Script Run Me failed to run: 500"},
      {http::HttpResponse{200, "not json"}, 200,
       "WARNING Script Run Me failed to run: Reply is not JSON"},
      {std::nullopt, std::monostate{},
       "WARNING Script Run Me failed to run: Couldn't connect to server"},
  };
  for (const Case& c : cases) {
    // One fixture serves the whole table, so the log is emptied before each case to keep earlier
    // lines out of the comparison.
    engine_.clear();
    if (c.reply) {
      client_.reply(*c.reply);
    } else {
      client_.fail("Couldn't connect to server");
    }
    EXPECT_EQ(scripts_.run_fm_script("localhost", "My Sales.fmp12", kAccount, "Run Me", engine_),
              c.expected)
        << c.last_line;
    const Line last = engine_.lines().back();
    // Type and details are joined to match the table, for example "REPORT" and "Script Run Me
    // returned 1".
    EXPECT_EQ(last.type + " " + last.details, c.last_line);
  }
}

TEST_F(FileScriptsTest, ScriptRequestsCarryABodyOnlyWithAParameter) {
  // Answers each request alike, so the three runs below need no queued replies and differ only in
  // what they send.
  client_.set_responder([](const http::HttpRequest&) {
    return http::HttpResponse{200, R"({"scriptResult": {"code": 0, "resultParameter": "ok"}})"};
  });
  scripts_.run_fm_script("localhost", "My Sales.fmp12", kAccount, "Run Me", engine_);
  // An empty parameter is treated like an absent one: the check on the second request expects no
  // body.
  scripts_.run_fm_script("localhost", "My Sales.fmp12", kAccount, "Run Me", engine_, "");
  scripts_.run_fm_script("localhost", "My Sales.fmp12", kAccount, "Run Me", engine_, "42");
  const auto requests = client_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Spaces in the database and script names are percent-encoded, so "My Sales.fmp12" becomes
  // My%20Sales once its extension is dropped.
  EXPECT_EQ(requests[0].url, "https://localhost/fmi/odata/v4/My%20Sales/Script.Run%20Me");
  EXPECT_EQ(requests[0].headers.at("Authorization"), "Basic dGVzdGVyOnBhNTU=");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(requests[0].body));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(requests[1].body));
  // The parameter is sent as the JSON string "42", not as a number.
  EXPECT_EQ(testing::json_body(requests[2]), Json({{"scriptParameterValue", "42"}}));
}

TEST_F(FileScriptsTest, ScriptRunsCarryTheirOwnTimeLimit) {
  using namespace std::chrono_literals;
  client_.reply(200, "0", "OK", {{"token", "file-token"}});
  scripts_.authenticate_fm_data_api("localhost", "Sales.fmp12", kAccount, engine_);
  // Shares client_ with scripts_, so the requests of both objects land in one list: the login
  // first, then the run with the default limit, then the run with 90 seconds.
  FileScripts quick(client_, 90s);
  // Queues one reply for each of the two script runs, matched by the script part of the URL.
  for (int run = 0; run < 2; ++run)
    client_.reply_for("/Script.Run%20Me", {200, R"({"scriptResult": {"code": 0}})"});
  scripts_.run_fm_script("localhost", "Sales.fmp12", kAccount, "Run Me", engine_);
  quick.run_fm_script("localhost", "Sales.fmp12", kAccount, "Run Me", engine_);
  const auto requests = client_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].time_limit, std::nullopt) << "other calls keep the client's own limit";
  EXPECT_EQ(requests[1].time_limit, std::chrono::seconds(30min)) << "30 minutes unless configured";
  EXPECT_EQ(requests[2].time_limit, 90s);
}

}  // namespace
}  // namespace quarn::fms
