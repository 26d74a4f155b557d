// The engine database through the simulated Data API: activity lines and their viewer
// scripts, busy records, token expiry, refused logins, the server refresh, the test portal.
#include <gtest/gtest.h>

#include "api_reply.h"
#include "sim_world_fixture.h"

namespace quarn::sim {
namespace {

// Drives the simulated Data API with the requests a client would send and checks both the replies
// and the records left behind. The fixture seeds an account and logs in, and requests then carry
// the token it holds. A separate control interface seeds records, arms faults and reads whole
// tables, so a test can see what was stored without relying on the API under test. Errors show up
// in three places: the HTTP status, the code in the first message, and the scriptError of a script
// that ran.
const std::string kBase = "/fmi/data/vLatest/databases/quarn-engine";

// GoogleTest builds a new fixture for each test, so records, armed faults and tokens do not carry
// over from one test to the next.
class SimEngineTest : public ::testing::Test {
 protected:
  // The account has to exist before the login, which is refused without it.
  void SetUp() override {
    sim_.control("POST", "seed/engine-account",
                 {{"account", "engine-api"}, {"password", "S3cret"}});
    token_ = login();
  }

  // Gives an empty string when the login is refused, so callers check for that instead of a
  // status. It does not store the token: a test that wants to go on with the new session assigns
  // it to token_.
  std::string login() {
    const ApiReply reply =
        sim_.request("POST", kBase + "/sessions/", nullptr,
                     {{"authorization", "Basic " + base64_encode("engine-api:S3cret")}});
    return reply.status == 200 ? reply.body["response"]["token"].get<std::string>() : "";
  }

  // Reads token_ at the moment of the call, so after a test replaces it the next request uses the
  // new session. Requests that need other credentials or another path go to sim_.request directly.
  ApiReply call(const std::string& method, const std::string& path, const Json& body = nullptr,
                std::multimap<std::string, std::string> query = {}) {
    return sim_.request(method, kBase + path, body, {{"authorization", "Bearer " + token_}},
                        std::move(query));
  }

  // The code is text, such as "0" for success or "952" for a token that is not valid, and is
  // separate from the HTTP status.
  static std::string code(const ApiReply& reply) { return reply.body["messages"][0]["code"]; }

  // Reads through the control interface without the session token, so it shows the stored records
  // whatever state the session is in.
  Json table(const std::string& layout) { return sim_.control("GET", "engine/" + layout).body; }

  testing::SimWorld sim_;
  std::string token_;
};

TEST_F(SimEngineTest, ActivityLinesRecordTheViewerScriptAndFinalClosesTheLog) {
  // Adds one activity line to log 41; the extra members go beside fieldData at the top of the
  // body, where the Data API expects a script and its parameter.
  const auto line = [&](const std::string& details, const Json& extra) {
    Json body = {
        {"fieldData",
         {{"SubLog::FK_Log", "41"}, {"SubLog::Details", details}, {"SubLog::Type", "INFO"}}}};
    for (auto& [key, value] : extra.items()) body[key] = value;
    return call("POST", "/layouts/SubLog/records", body);
  };
  EXPECT_EQ(
      line("one", {{"script", "_ActivityViewer.display()"}, {"script.param", "41#7#None#one"}})
          .status,
      200);
  EXPECT_EQ(line("quiet", Json::object()).status, 200);
  // A displayed line and a quiet one leave the log open; only the final script below sets the
  // mark.
  EXPECT_EQ(table("Log")[0]["fieldData"]["Log::Closed"], "");
  const ApiReply last =
      line("END #x", {{"script", "_ActivityViewer.final()"}, {"script.param", "41#7#3#END #x"}});
  EXPECT_EQ(last.body["response"]["scriptError"], "0");
  const Json lines = table("SubLog");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["script"], "_ActivityViewer.display()");
  EXPECT_EQ(lines[0]["scriptParam"], "41#7#None#one");
  // A line sent without a script is stored with null, which tells it apart from one that asked for
  // a script with an empty name.
  EXPECT_TRUE(lines[1]["script"].is_null());
  EXPECT_TRUE(lines[1]["scriptParam"].is_null());
  EXPECT_EQ(lines[2]["fieldData"]["SubLog::Details"], "END #x");
  const Json log = table("Log");
  ASSERT_EQ(log.size(), 1u);
  // The test seeds no log: the one found has the id that the lines name in SubLog::FK_Log.
  EXPECT_EQ(log[0]["recordId"], "41");
  EXPECT_EQ(log[0]["fieldData"]["Log::Closed"], 1);
  // The last line has a '#' of its own, the same sign that parts the script's parameter, and it
  // must arrive whole as "END #x".
  EXPECT_EQ(log[0]["fieldData"]["Log::LastLine"], "END #x");
}

TEST_F(SimEngineTest, BusyRecordAnswersItsCodeThenSucceeds) {
  const std::string id =
      sim_.control("POST", "seed/engine/@Files", {{"fieldData", {{"File::Name", "A.fmp12"}}}})
          .body["recordId"];
  // The second round edits the same record, which works only because the first fault is used up
  // after its two answers.
  for (const std::string busy_code : {"301", "101"}) {
    sim_.control("POST", "faults/busy",
                 {{"layout", "@Files"}, {"recordId", id}, {"count", 2}, {"code", busy_code}});
    const Json edit = {{"fieldData", {{"File::Status", "NORMAL"}, {"Selected", "0"}}}};
    std::vector<std::string> codes;
    // With a count of 2, the first two edits answer the busy code and the third answers "0".
    for (int i = 0; i < 3; ++i)
      codes.push_back(code(call("PATCH", "/layouts/@Files/records/" + id, edit)));
    EXPECT_EQ(codes, (std::vector<std::string>{busy_code, busy_code, "0"}));
  }
  EXPECT_EQ(table("@Files")[0]["fieldData"]["File::Status"], "NORMAL");
  // No fault is armed for record 999: here 101 is the plain answer for a record that does not
  // exist, the same code a busy record can give.
  EXPECT_EQ(
      code(call("PATCH", "/layouts/@Files/records/999", {{"fieldData", {{"Selected", "0"}}}})),
      "101");
}

TEST_F(SimEngineTest, SeededRecordTakesTheIdItIsGivenAndLaterOnesFollowIt) {
  const auto seed = [this](const Json& body) {
    return sim_.control("POST", "seed/engine/@Files", body);
  };
  EXPECT_EQ(seed({{"recordId", "31"}, {"fieldData", {{"File::Name", "A.fmp12"}}}}).body["recordId"],
            "31");
  // Without an id of its own, a record takes the one after the highest so far, 31 + 1 = 32.
  EXPECT_EQ(seed({{"fieldData", {{"File::Name", "B.fmp12"}}}}).body["recordId"], "32");
  // The id may be given as a number and below those in use, but it is always reported as text.
  EXPECT_EQ(seed({{"recordId", 12}, {"fieldData", Json::object()}}).body["recordId"], "12");
  // An id already taken is refused, and the count of three at the end shows that nothing was added
  // or replaced.
  EXPECT_EQ(seed({{"recordId", "31"}, {"fieldData", Json::object()}}).status, 400);
  const Json edit = {{"fieldData", {{"File::Status", "NORMAL"}, {"Selected", "0"}}}};
  EXPECT_EQ(code(call("PATCH", "/layouts/@Files/records/31", edit)), "0");
  EXPECT_EQ(table("@Files").size(), 3u);
}

TEST_F(SimEngineTest, ExpiredTokenAnswers401ThenAFreshLoginWorks) {
  const Json body = {
      {"fieldData", {{"MigrationLog::FK_Migration", "5"}, {"MigrationLog::Details", "x"}}}};
  EXPECT_EQ(call("POST", "/layouts/MigrationLog/records", body).status, 200);
  sim_.control("POST", "faults/expire-tokens");
  // The same request that just succeeded is sent again with the old token, so the expiry alone
  // explains the refusal.
  const ApiReply expired = call("POST", "/layouts/MigrationLog/records", body);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(code(expired), "952");
  token_ = login();
  ASSERT_FALSE(token_.empty());
  EXPECT_EQ(call("POST", "/layouts/MigrationLog/records", body).status, 200);
  // Two records from three requests: the one refused with 401 stored nothing.
  EXPECT_EQ(table("MigrationLog").size(), 2u);
}

TEST_F(SimEngineTest, RefusedLoginsAnswerTheirCodeForTheirCount) {
  sim_.control("POST", "faults/refuse-logins", {{"code", "952"}, {"count", 1}});
  // The password is right here, so the 401 comes from the armed fault. Its count of 1 is then
  // spent, and the next login succeeds.
  const ApiReply refused =
      sim_.request("POST", kBase + "/sessions", nullptr,
                   {{"authorization", "Basic " + base64_encode("engine-api:S3cret")}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(code(refused), "952");
  EXPECT_FALSE(login().empty());
  // A wrong password is refused without any fault armed.
  const ApiReply wrong =
      sim_.request("POST", kBase + "/sessions", nullptr,
                   {{"authorization", "Basic " + base64_encode("engine-api:nope")}});
  EXPECT_EQ(wrong.status, 401);
}

TEST_F(SimEngineTest, FailedRequestsAnswerWithoutEffect) {
  sim_.control("POST", "faults/fail-requests",
               {{"layout", "SubLog"}, {"method", "POST"}, {"count", 1}, {"code", "500"}});
  const Json line = {
      {"fieldData", {{"SubLog::FK_Log", "1"}, {"SubLog::Details", "x"}, {"SubLog::Type", "INFO"}}}};
  // The fault applies to one POST on SubLog; the identical second request goes through, and the
  // single stored record shows that the failed one had no effect.
  const ApiReply failed = call("POST", "/layouts/SubLog/records", line);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(code(failed), "500");
  EXPECT_EQ(call("POST", "/layouts/SubLog/records", line).status, 200);
  EXPECT_EQ(table("SubLog").size(), 1u);
}

TEST_F(SimEngineTest, UnknownFieldsAndLayoutsAreRefused) {
  // The layout exists but the field does not, which gives 102; a missing layout gives 105 in the
  // next check.
  EXPECT_EQ(code(call("POST", "/layouts/SubLog/records", {{"fieldData", {{"SubLog::Nope", "x"}}}})),
            "102");
  EXPECT_EQ(code(call("POST", "/layouts/Nowhere/records", {{"fieldData", Json::object()}})), "105");
}

TEST_F(SimEngineTest, ServerRefreshFillsFileRecordsFindableByServerAndName) {
  sim_.seed_file("Sales Data.fmp12", true);
  sim_.seed_file("Old.fmp12", false);
  // The admin API has its own login outside the database path, so this request bypasses call().
  // Its token is what the refresh script needs.
  const ApiReply admin = sim_.request(
      "POST", "/fmi/admin/api/v2/user/auth", nullptr,
      {{"authorization",
        "Basic " + base64_encode(std::string(testing::kAdmin) + ":" + testing::kAdminPassword)}});
  ASSERT_EQ(admin.status, 200);
  // The parameter starts with its separator: "#3#localhost#token" holds the server's id, its
  // address and the admin token, and is sent as Base64.
  const std::string parameter =
      base64_encode("#3#localhost#" + admin.body["response"]["token"].get<std::string>());
  const ApiReply refresh = call("GET", "/layouts/@Files/script/M.Server.Refresh(id,URL,token)",
                                nullptr, {{"script.param", parameter}});
  EXPECT_EQ(refresh.body["response"]["scriptError"], "0");
  // The find looks for server 3, the id passed to the script, so it succeeds only if the refresh
  // linked its file records to that server.
  const ApiReply found =
      call("POST", "/layouts/@Files/_find",
           {{"query", {{{"File::FK_Server", "=3"}, {"File::Name", "=Sales Data.fmp12"}}}}});
  ASSERT_EQ(found.status, 200);
  const Json record = found.body["response"]["data"][0];
  EXPECT_EQ(record["fieldData"]["FMS_ID"], record["recordId"]);
  EXPECT_EQ(record["fieldData"]["File::Status"], "NORMAL");
  // A find without matches reports 401 as a message code; this is not the HTTP status for a
  // missing login.
  EXPECT_EQ(code(call("POST", "/layouts/@Files/_find",
                      {{"query", {{{"File::Name", "=Missing.fmp12"}}}}})),
            "401");
  // The script is started but fails, so the refused admin token appears as scriptError, while the
  // session's own token is still good.
  const ApiReply bad_token = call("GET", "/layouts/@Files/script/M.Server.Refresh(id,URL,token)",
                                  nullptr, {{"script.param", base64_encode("#3#localhost#nope")}});
  EXPECT_EQ(bad_token.body["response"]["scriptError"], "952");
}

// Every record a real engine keys by text gets a UUID key beside its record id, whether a
// test seeds it or the handler makes it through the Data API; the record id stays a number.
TEST_F(SimEngineTest, KeyedRecordsGetAUuidBesideTheirRecordNumber) {
  // Wants 36 characters in lower case with the version digit 4 at index 14, after 8 + 1 + 4 + 1
  // characters. A key that is not text becomes an empty string, and the size check then stops
  // before any index is read.
  const auto is_uuid = [](const Json& key) {
    const std::string text = key.is_string() ? key.get<std::string>() : "";
    return text.size() == 36 && text[8] == '-' && text[14] == '4' &&
           text.find_first_not_of("0123456789abcdef-") == std::string::npos;
  };
  for (const std::string layout : {"Server", "Project", "Module", "Branch", "@Files",
                                   "ModuleCommit", "Migration", "Test", "TestRun"}) {
    // The layout @Files shows the table File, so its key field is File::ID and not @Files::ID.
    const std::string table_name = layout == "@Files" ? "File" : layout;
    const Json seeded = sim_.control("POST", "seed/engine/" + layout, {{"fieldData", {}}}).body;
    EXPECT_TRUE(is_uuid(seeded["id"])) << layout << ": " << seeded.dump();
    // The reply to a create holds only the record id here, so the key is read back with a second
    // request.
    const ApiReply made = call("POST", "/layouts/" + layout + "/records", {{"fieldData", {}}});
    ASSERT_EQ(made.status, 200) << layout;
    const std::string record = made.body["response"]["recordId"];
    EXPECT_EQ(record.find_first_not_of("0123456789"), std::string::npos) << layout;
    const ApiReply read = call("GET", "/layouts/" + layout + "/records/" + record);
    const Json key = read.body["response"]["data"][0]["fieldData"][table_name + "::ID"];
    EXPECT_TRUE(is_uuid(key)) << layout << ": " << read.body.dump();
    // The seeded record and the created one must not share a key.
    EXPECT_NE(key, seeded["id"]) << layout;
  }
}

TEST_F(SimEngineTest, TestPortalRowsCarryTheTestRecordIds) {
  const Json seeded =
      sim_.control("POST", "seed/engine/@Files", {{"fieldData", {{"File::Name", "A.fmp12"}}}}).body;
  const std::string file = seeded["recordId"];
  // The file is keyed by a UUID, as a real engine keys it; its tests name that key.
  const std::string key = seeded["id"];
  EXPECT_EQ(key.size(), 36u);
  EXPECT_EQ(table("@Files")[0]["fieldData"]["File::ID"], key);
  // The third row names the file by its record id instead of its key, to show that the two are not
  // interchangeable.
  const Json rows = {{"Test",
                      {{{"Test::FK_File", key}, {"Test::ScriptName", "TestA"}},
                       {{"Test::FK_File", key}, {"Test::ScriptName", "TestB"}},
                       {{"Test::FK_File", file}, {"Test::ScriptName", "ByRecordId"}}}}};
  // The portal rows carry no record id, so the edit of the file creates them as new Test records.
  const ApiReply added = call("PATCH", "/layouts/FileTestList/records/" + file,
                              {{"portalData", rows}, {"script", "CommitRecord"}});
  EXPECT_EQ(added.body["response"]["scriptError"], "0");
  const ApiReply read =
      call("GET", "/layouts/FileTestList/records/" + file, nullptr, {{"portal", "[\"Test\"]"}});
  const Json portal = read.body["response"]["data"][0]["portalData"]["Test"];
  // A row keyed by the file's record id belongs to no file: the portal leaves it out.
  ASSERT_EQ(portal.size(), 2u);
  // Rows come in the order they were added, so index 1 is TestB both in the portal and in the
  // table.
  EXPECT_EQ(portal[1]["Test::ScriptName"], "TestB");
  EXPECT_EQ(portal[1]["Test::FK_File"], key);
  const Json tests = table("Test");
  // A portal row reports the id of the Test record behind it, the number a client needs to edit or
  // delete that test.
  EXPECT_EQ(portal[1]["recordId"], tests[1]["recordId"]);
  const Json test_key = tests[1]["fieldData"]["Test::ID"];
  EXPECT_NE(test_key, tests[1]["recordId"]);
  // A test run sets the test's running flag through its related field, the test's key.
  const ApiReply run = call("POST", "/layouts/TestRun/records",
                            {{"fieldData",
                              {{"TestRun::FK_Test", test_key},
                               {"TestRun::InvokeMethod", "FM OData API"},
                               {"TestRun::Status", "Initiated"},
                               {"Test::Running", 1}}},
                             {"script", "CommitRecord"}});
  ASSERT_EQ(run.status, 200) << run.body.dump();
  const std::string run_id = run.body["response"]["recordId"];
  // The run is edited by its own record id, yet the edit also carries a field of the related test,
  // as the create did.
  call("PATCH", "/layouts/TestRun/records/" + run_id,
       {{"fieldData",
         {{"TestRun::Status", "Completed"},
          {"TestRun::Duration", 2},
          {"TestRun::Running", 0},
          {"Test::Running", 1}}}});
  // Test::Running belongs to the test that the run names by key, so the value must be found on
  // TestB, the second record.
  EXPECT_EQ(table("Test")[1]["fieldData"]["Test::Running"], 1);
  EXPECT_EQ(table("TestRun")[0]["fieldData"]["TestRun::Status"], "Completed");
  // TestA is deleted by record id, not by key.
  EXPECT_EQ(
      code(call("DELETE", "/layouts/Test/records/" + tests[0]["recordId"].get<std::string>())),
      "0");
  EXPECT_EQ(table("Test").size(), 2u);  // TestB and the row of no file are left
}

TEST_F(SimEngineTest, ClosingAnEndedSessionAnswers401With952) {
  // Keeps the token for the second attempt: both requests name the same session in the path and in
  // the header.
  const std::string token = token_;
  EXPECT_EQ(call("DELETE", "/sessions/" + token).status, 200);
  const ApiReply again = call("DELETE", "/sessions/" + token);
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(code(again), "952");
  token_ = login();
  sim_.control("POST", "faults/expire-tokens");
  // Closing does not treat an expired session as already closed: it answers 401 like any other
  // request with a dead token.
  EXPECT_EQ(call("DELETE", "/sessions/" + token_).status, 401) << "an expired session";
  EXPECT_EQ(call("DELETE", "/sessions/unknown").status, 401);
}

// Find requests read FileMaker's operators: the names that match each request.
TEST_F(SimEngineTest, FindRequestsFollowTheFindOperators) {
  // The names differ in just what the operators look at: letter case, whole words against parts of
  // words, the characters * and @ taken literally, and an empty field.
  const std::vector<std::string> names = {"Sales.fmp12",
                                          "Sales Data.fmp12",
                                          "Q1 *@ Sales.fmp12",
                                          "Q1 xy Sales.fmp12",
                                          "sales",
                                          "Resales.fmp12",
                                          ""};
  for (const std::string& name : names)
    sim_.control("POST", "seed/engine/@Files", {{"fieldData", {{"File::Name", name}}}});
  // "==" compares the whole field, "=" whole words, plain text the beginnings of words, and a
  // quoted phrase any stretch of text, all without regard to case. So "Sal" finds "Sales.fmp12"
  // but "ales" finds nothing. In "==Q1 *@ Sales.fmp12" the * stands for any text and the @ for one
  // character, which lets "xy" match; with backslashes both are literal. A lone "=" finds empty
  // fields and a lone "*" filled ones.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"==Sales.fmp12", {"Sales.fmp12"}},
      {"==sales", {"sales"}},
      {"==Q1 \\*\\@ Sales\\.fmp12", {"Q1 *@ Sales.fmp12"}},
      {"==Q1 *@ Sales.fmp12", {"Q1 *@ Sales.fmp12", "Q1 xy Sales.fmp12"}},
      {"==Sales*", {"Sales.fmp12", "Sales Data.fmp12", "sales"}},
      {"=Sales",
       {"Sales.fmp12", "Sales Data.fmp12", "Q1 *@ Sales.fmp12", "Q1 xy Sales.fmp12", "sales"}},
      {"=Sales Data", {"Sales Data.fmp12"}},
      {"Sal",
       {"Sales.fmp12", "Sales Data.fmp12", "Q1 *@ Sales.fmp12", "Q1 xy Sales.fmp12", "sales"}},
      {"ales", {}},
      {"\"s Da\"", {"Sales Data.fmp12"}},
      {"=", {""}},
      {"*",
       {"Sales.fmp12", "Sales Data.fmp12", "Q1 *@ Sales.fmp12", "Q1 xy Sales.fmp12", "sales",
        "Resales.fmp12"}},
  };
  for (const auto& [request, expected] : cases) {
    const ApiReply found =
        call("POST", "/layouts/@Files/_find", {{"query", {{{"File::Name", request}}}}});
    std::vector<std::string> matched;
    // A find without matches has no data in its response, so the default gives an empty list
    // instead of an exception.
    for (const Json& record : found.body["response"].value("data", Json::array())) {
      matched.push_back(record["fieldData"]["File::Name"]);
    }
    // The order counts too: matches come back in the order the records were created.
    EXPECT_EQ(matched, expected) << request;
    if (expected.empty()) {
      EXPECT_EQ(code(found), "401") << request;
    }
  }
}

// Record lists and finds give 100 records and portals 50 rows unless a range is asked for.
TEST_F(SimEngineTest, ReadsArePagedAsTheDataApiPagesThem) {
  // 120 records exceed the default page of 100 and leave a short second page.
  for (int i = 1; i <= 120; ++i) {
    sim_.control("POST", "seed/engine/Server",
                 {{"fieldData", {{"Server::Name", "S" + std::to_string(i)}}}});
  }
  const auto names = [](const ApiReply& reply) {
    std::vector<std::string> found;
    for (const Json& record : reply.body["response"]["data"])
      found.push_back(record["fieldData"]["Server::Name"]);
    return found;
  };
  const ApiReply first = call("GET", "/layouts/Server/records");
  EXPECT_EQ(names(first).size(), 100u);
  // foundCount tells all the matches and returnedCount only those on this page, so a client can
  // see that more are left.
  EXPECT_EQ(first.body["response"]["dataInfo"]["foundCount"], 120);
  EXPECT_EQ(first.body["response"]["dataInfo"]["returnedCount"], 100);
  // Offsets start at 1, so 101 begins with the 101st record and only 20 of the 50 asked for
  // remain.
  EXPECT_EQ(
      names(call("GET", "/layouts/Server/records", nullptr, {{"_offset", "101"}, {"_limit", "50"}}))
          .size(),
      20u);
  // The 100 is a default and not a ceiling: a larger limit gives all 120 at once.
  EXPECT_EQ(names(call("GET", "/layouts/Server/records", nullptr, {{"_limit", "500"}})).size(),
            120u);
  const Json query = {{"query", {{{"Server::Name", "S*"}}}}};
  EXPECT_EQ(names(call("POST", "/layouts/Server/_find", query)).size(), 100u);
  Json limited = query;
  // In a find the range stands in the body, as text or as a number; from 119 on, only S119 and
  // S120 are left of the five asked for.
  limited["offset"] = "119";
  limited["limit"] = 5;
  EXPECT_EQ(names(call("POST", "/layouts/Server/_find", limited)),
            (std::vector<std::string>{"S119", "S120"}));

  const Json seeded =
      sim_.control("POST", "seed/engine/@Files", {{"fieldData", {{"File::Name", "A.fmp12"}}}}).body;
  const std::string file = seeded["recordId"];
  for (int i = 1; i <= 70; ++i) {
    // The tests name the file by its key, since rows holding its record id would not appear in the
    // portal.
    sim_.control(
        "POST", "seed/engine/Test",
        {{"fieldData",
          {{"Test::FK_File", seeded["id"]}, {"Test::ScriptName", "T" + std::to_string(i)}}}});
  }
  // A portal's range is named after the portal, as in _limit.Test, and is passed in the query
  // beside the list of portals.
  const auto rows = [&](std::multimap<std::string, std::string> range) {
    return call("GET", "/layouts/FileTestList/records/" + file, nullptr, std::move(range))
        .body["response"]["data"][0]["portalData"]["Test"];
  };
  EXPECT_EQ(rows({{"portal", "[\"Test\"]"}}).size(), 50u);
  EXPECT_EQ(rows({{"portal", "[\"Test\"]"}, {"_limit.Test", "100"}}).size(), 70u);
  // Portal offsets also start at 1: 61 to 70 gives ten rows, the first of them T61.
  const Json page = rows({{"_offset.Test", "61"}, {"_limit.Test", "100"}});
  ASSERT_EQ(page.size(), 10u);
  EXPECT_EQ(page[0]["Test::ScriptName"], "T61");
  // A limit of 0 is an error and not an empty page.
  EXPECT_EQ(call("GET", "/layouts/Server/records", nullptr, {{"_limit", "0"}}).status, 500);
}

}  // namespace
}  // namespace quarn::sim
