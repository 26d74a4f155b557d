/*
 * Exercises the functions that link, unlink, find, refresh, remove and update file records, all
 * working through an engine session from make_engine(). Each test scripts answers by a part of the
 * URL, calls the function, then compares the record requests, the activity lines and the handler's
 * log. Failure handling is what differs most: linking, unlinking and refreshing report a failure
 * and return, while finding, removing and updating the status raise Error. Unscripted record
 * requests fail the test through the fixture's responder, so the number of scripted answers also
 * limits the number of requests.
 */
#include "engine/file_records.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/encoding.h"
#include "core/errors.h"
#include "unit/engine/engine_test_fixture.h"

namespace quarn::engine {
namespace {

using testing::json_body;
using testing::kEngineBase;
using namespace std::chrono_literals;

using FileRecords = testing::EngineFixture;

const std::string kFileUrl = std::string(kEngineBase) + "/layouts/@Files/records/12";

// Both directions PATCH the same two fields of the same record; unlinking sends empty strings
// instead of leaving the fields out.
TEST_F(FileRecords, LinkAndUnlinkPatchBranchAndModule) {
  struct Case {
    bool link;
    nlohmann::ordered_json fields;
    std::string start_note, line, done;
  };
  const Case cases[] = {
      {true,
       {{"File::FK_Branch", 5}, {"File::FK_Module", "M1"}},
       "DEBUG: Linking file a.fmp12 [12]",
       "INFO Linking file a.fmp12 to branch...",
       "Succesfully linked file a.fmp12 [12]"},
      {false,
       {{"File::FK_Branch", ""}, {"File::FK_Module", ""}},
       "DEBUG: Unlinking file a.fmp12 [12]",
       "INFO Unlinking file a.fmp12...",
       "Succesfully unlinked file a.fmp12 [12]"},
  };
  auto engine = make_engine();
  for (const auto& c : cases) {
    // The engine and fake client are shared by both cases, so the first PATCH and its line must go
    // before the second is counted.
    http_.clear_requests();
    http_.reply_for("/layouts/@Files/records/12", 200);
    if (c.link) {
      // An empty result means success; on a refusal the same function returns the error text, as
      // the next test shows.
      EXPECT_EQ(link_file_to_branch("12", "M1", 5, "a.fmp12", *engine), std::nullopt) << "linked";
    } else {
      unlink_file_from_branch("12", "a.fmp12", *engine);
    }
    const auto requests = record_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, http::Method::kPatch);
    EXPECT_EQ(requests[0].url, kFileUrl);
    EXPECT_EQ(requests[0].headers.at("Authorization"), "Bearer token-1");
    EXPECT_EQ(json_body(requests[0]), (nlohmann::ordered_json{{"fieldData", c.fields}}));
    EXPECT_EQ(activity_lines(), std::vector<std::string>{c.line});
    EXPECT_TRUE(handler_log_has(c.start_note));
    EXPECT_TRUE(handler_log_has(c.done));
  }
}

TEST_F(FileRecords, LinkFailuresAreReportedNotRaised) {
  auto engine = make_engine();
  http_.reply_for("@Files", 500, "101", "Record is missing");
  // The text is built as message, HTTP status, engine code: "Record is missing", 500 and "101"
  // give "Record is missing [500] [101]".
  EXPECT_EQ(link_file_to_branch("12", "M1", 5, "a.fmp12", *engine),
            "Record is missing [500] [101]");
  EXPECT_TRUE(handler_log_has("Error linking file a.fmp12: Record is missing [500] [101]"));
  // The one line is the INFO line announcing the link; the refusal itself is told through the
  // return value and the handler's log.
  EXPECT_EQ(activity_lines().size(), 1u) << "a rejection writes no activity line";

  http_.clear_requests();
  http_.fail_for("@Files", "Connection reset");
  // Unlinking returns nothing, so a transport failure shows up as an ERROR activity line instead.
  EXPECT_NO_THROW(unlink_file_from_branch("12", "a.fmp12", *engine));
  EXPECT_EQ(activity_lines().back(),
            "ERROR Error unlinking file a.fmp12  from branch: Connection reset");
}

// Unlike log() and always_authed_get(), linking does not renew the token. A login would appear in
// record_requests(), which leaves out nothing but activity lines, so a count of one rules it out.
TEST_F(FileRecords, An401IsNotFollowedByAFreshLogin) {
  auto engine = make_engine();
  http_.reply_for("@Files", 401, "952", "Invalid token");
  link_file_to_branch("12", "M1", 5, "a.fmp12", *engine);
  EXPECT_EQ(record_requests().size(), 1u);
  EXPECT_TRUE(handler_log_has("Error linking file a.fmp12: Invalid token [401] [952]"));
}

TEST_F(FileRecords, UnlinkAllStopsAtAFailingLine) {
  auto engine = make_engine();
  http_.reply_for("/layouts/@Files/records/1", 200);
  // The first SubLog answer accepts one activity line and the second breaks the next. That failure
  // is not swallowed per file: it ends the whole run, leaving b.fmp12 and c.fmp12 untouched.
  http_.reply_for("SubLog", 200);
  http_.fail_for("SubLog", "Engine went away");
  unlink_all_files_from_project({{"1", "a.fmp12"}, {"2", "b.fmp12"}, {"3", "c.fmp12"}}, *engine);
  const auto requests = record_requests();
  ASSERT_EQ(requests.size(), 1u) << "only the first file was unlinked";
  EXPECT_TRUE(requests[0].url.ends_with("/records/1"));
  // The ERROR line itself gets through because the scripted failure has been used up by then.
  EXPECT_EQ(activity_lines().back(), "ERROR Error unlinking files from branch: Engine went away");
  EXPECT_TRUE(handler_log_has("DEBUG: Unlinking files from project..."));
}

TEST_F(FileRecords, RefreshSendsTheBase64ParameterPercentEncoded) {
  auto engine = make_engine();
  // scriptError "0" belongs to a successful refresh; status 200 is not enough, as the failure
  // cases below show.
  http_.reply_for("M.Server.Refresh", 200, "0", "OK", {{"scriptError", "0"}});
  // Base64 "IzcjaHR0cHM6Ly9mbXMuZXhhbXBsZSN0az4+Pj8/Pw==": its "+", "/" and "=" must not
  // reach the server's query decoding as they are ("+" would become a blank).
  refresh_files_in_engine(7, "https://fms.example", "tk>>>???", *engine);
  const auto requests = record_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, http::Method::kGet);
  EXPECT_EQ(requests[0].url,
            std::string(kEngineBase) +
                "/layouts/@Files/script/M.Server.Refresh(id,URL,token)?script.param="
                "IzcjaHR0cHM6Ly9mbXMuZXhhbXBsZSN0az4%2BPj8%2FPw%3D%3D");
  EXPECT_EQ(activity_lines(),
            std::vector<std::string>{"INFO Refreshing files on server https://fms.example..."});
  EXPECT_TRUE(handler_log_has("Succesfully refreshed files in engine"));
  // The server token travels in the URL but must not appear in plain text in the DEBUG messages.
  for (const auto& line : handler_log()) EXPECT_EQ(line.find("tk>>>???"), std::string::npos);
}

TEST_F(FileRecords, RefreshFailuresEndInAnErrorLineAndReturn) {
  struct Case {
    http::HttpResponse reply;
    std::string note;
  };
  // Either sign of failure is enough: a 200 whose scriptError is 3 is reported with [3], and a 500
  // whose scriptError is 0 with [500].
  const Case cases[] = {
      {testing::FakeHttpClient::envelope(200, "0", "OK", {{"scriptError", "3"}}),
       "Error refreshing files in engine: OK [3]"},
      {testing::FakeHttpClient::envelope(500, "100", "Script missing", {{"scriptError", "0"}}),
       "Error refreshing files in engine: Script missing [500]"},
  };
  auto engine = make_engine();
  for (const auto& c : cases) {
    http_.clear_requests();
    http_.reply_for("M.Server.Refresh", c.reply);
    EXPECT_NO_THROW(refresh_files_in_engine(7, "https://fms.example", "t", *engine));
    EXPECT_TRUE(handler_log_has(c.note)) << c.note;
    // The activity line stops after the colon; the cause is found in the handler's log alone.
    EXPECT_EQ(activity_lines().back(), "ERROR Error refreshing files in engine: ");
  }
}

TEST_F(FileRecords, FindReturnsTheFmsId) {
  auto engine = make_engine();
  // recordId and FMS_ID differ on purpose here: the function has to return the field "88", not the
  // record's own id "3".
  http_.reply_for("_find", 200, "0", "OK",
                  {{"data", {{{"recordId", "3"}, {"fieldData", {{"FMS_ID", "88"}}}}}}});
  EXPECT_EQ(get_file_record_id(7, "a.fmp12", *engine), "88");
  const auto requests = record_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, http::Method::kPost);
  EXPECT_EQ(requests[0].url, std::string(kEngineBase) + "/layouts/@Files/_find");
  // The server id 7 is sent as text behind "==", and the dot in the name gets a single backslash,
  // written as two in the C++ literal.
  EXPECT_EQ(json_body(requests[0]),
            (nlohmann::ordered_json{
                {"query", {{{"File::FK_Server", "==7"}, {"File::Name", "==a\\.fmp12"}}}}}))
      << "whole fields, the name taken literally";
  EXPECT_EQ(activity_lines(), std::vector<std::string>{"INFO Getting file id for a.fmp12..."});
  EXPECT_TRUE(handler_log_has("Succesfully got file id for a.fmp12"));
}

TEST_F(FileRecords, FindFailuresRaiseAfterAnErrorLine) {
  struct Case {
    http::HttpResponse reply;
    std::string note;
  };
  // A refusal, a record with an empty FMS_ID and an empty result list all raise; the last two
  // share the message "File id not found", so callers never receive an empty id in these cases.
  const Case cases[] = {
      {testing::FakeHttpClient::envelope(500, "401", "No records match the request"),
       "Error getting file id for a.fmp12: No records match the request [500] [401]"},
      {testing::FakeHttpClient::envelope(200, "0", "OK",
                                         {{"data", {{{"fieldData", {{"FMS_ID", ""}}}}}}}),
       "Error getting file id for a.fmp12: File id not found"},
      {testing::FakeHttpClient::envelope(200, "0", "OK",
                                         {{"data", nlohmann::ordered_json::array()}}),
       "Error getting file id for a.fmp12: File id not found"},
  };
  auto engine = make_engine();
  for (const auto& c : cases) {
    http_.clear_requests();
    http_.reply_for("_find", c.reply);
    EXPECT_THROW(get_file_record_id(7, "a.fmp12", *engine), Error);
    EXPECT_TRUE(handler_log_has(c.note)) << c.note;
    // As with refreshing, the ERROR line leaves the cause out, so the note in the handler's log is
    // checked separately.
    EXPECT_EQ(activity_lines().back(), "ERROR Error getting file id for a.fmp12: ");
  }
}

// Removal raises on a refusal after writing an ERROR line, and this line does include the cause,
// unlike the one of a failed find.
TEST_F(FileRecords, RemoveDeletesAndRaisesOnFailure) {
  auto engine = make_engine();
  http_.reply_for("/layouts/@Files/records/12", 200);
  remove_file_from_engine("12", *engine);
  ASSERT_EQ(record_requests().size(), 1u);
  EXPECT_EQ(record_requests()[0].method, http::Method::kDelete);
  EXPECT_EQ(record_requests()[0].url, kFileUrl);
  EXPECT_TRUE(handler_log_has("Succesfully removed file id 12"));

  http_.reply_for("@Files", 500, "101", "Record is missing");
  EXPECT_THROW(remove_file_from_engine("12", *engine), Error);
  EXPECT_TRUE(handler_log_has("Error removing file id 12: Record is missing [500] [101]"));
  EXPECT_EQ(activity_lines().back(),
            "ERROR Error removing file id 12: Record is missing [500] [101]");
}

// Picks out the pauses of one length, so that shorter ones recorded while activity lines are sent
// do not disturb the count of retry pauses.
std::vector<Clock::Duration> pauses_of(const std::vector<Clock::Duration>& pauses,
                                       Clock::Duration length) {
  std::vector<Clock::Duration> found;
  std::ranges::copy_if(pauses, std::back_inserter(found),
                       [&](auto pause) { return pause == length; });
  return found;
}

// Code 301 twice and then an accepted PATCH: three identical attempts with a 500 ms pause in each
// of the two gaps. The attempt number in the log starts at 0.
TEST_F(FileRecords, StatusRetriesWhileTheRecordIsBusy) {
  auto engine = make_engine();
  http_.reply_for("@Files", 500, "301", "Record is in use by another user");
  http_.reply_for("@Files", 500, "301", "Record is in use by another user");
  http_.reply_for("@Files", 200);
  update_file_status_in_engine("12", kFileOpening, *engine);
  const auto requests = record_requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, http::Method::kPatch);
    EXPECT_EQ(request.url, kFileUrl);
  }
  EXPECT_EQ(
      json_body(requests[0]),
      (nlohmann::ordered_json{{"fieldData", {{"File::Status", "OPENING..."}, {"Selected", "0"}}}}));
  EXPECT_EQ(pauses_of(clock_.pauses(), 500ms).size(), 2u);
  // A delay that ends well stays out of the activity lines; the retries are noted in the handler's
  // log.
  EXPECT_TRUE(activity_lines().empty()) << "no WARNING";
  EXPECT_TRUE(handler_log_has("Retrying... [0/10]"));
  EXPECT_TRUE(handler_log_has("Retrying... [1/10]"));
  EXPECT_TRUE(handler_log_has("DEBUG: Successfully updated status for file id 12"));
}

// Code 101 is retried just like 301. The tenth refusal ends the loop, so there are nine pauses and
// the last retry message is number 8; attempt 9 raises instead of waiting again.
TEST_F(FileRecords, StatusGivesUpAfterTenBusyAttempts) {
  auto engine = make_engine();
  for (int i = 0; i < 10; ++i) http_.reply_for("@Files", 500, "101", "Record is missing");
  try {
    update_file_status_in_engine("12", kFileClosed, *engine);
    FAIL() << "the failure must reach the caller";
  } catch (const Error& e) {
    // The raised text has the engine code but not the HTTP status, unlike the text returned by
    // linking.
    EXPECT_STREQ(e.what(), "Record is missing [101]");
  }
  EXPECT_EQ(record_requests().size(), 10u);
  EXPECT_EQ(pauses_of(clock_.pauses(), 500ms).size(), 9u);
  EXPECT_TRUE(handler_log_has("Retrying... [8/10]"));
  EXPECT_FALSE(handler_log_has("Retrying... [9/10]"));
  EXPECT_TRUE(handler_log_has("WARNING: Max retries reached, raising exception"));
  EXPECT_EQ(activity_lines(),
            std::vector<std::string>{"WARNING File status could not be updated now, but "
                                     "will automatically be updated within 1 minute."});
}

// Busy is the engine's code, not a number somewhere in its words: any other code is raised
// at once, as a refusal carrying that code.
TEST_F(FileRecords, StatusRaisesAtOnceForAnotherFailure) {
  // The second and third messages contain 301 and 101, the codes that are retried elsewhere, while
  // their own codes are 102 and 500. Matching on the words would wrongly start a retry.
  const std::pair<const char*, const char*> refusals[] = {
      {"102", "Field is missing"}, {"102", "Field 301 is missing"}, {"500", "Record 101 locked"}};
  for (const auto& [code, message] : refusals) {
    SCOPED_TRACE(message);
    // A new engine per case also clears the shared client's requests, which the count of one below
    // relies on.
    auto engine = make_engine();
    http_.reply_for("@Files", 500, code, message);
    try {
      update_file_status_in_engine("12", kFileNormal, *engine);
      // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test at once.
      ADD_FAILURE() << "must raise";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kPeerRefused);
      // The HTTP status and the engine's code are kept apart: in the first two cases they are 500
      // and "102".
      EXPECT_EQ(e.http_status(), 500);
      EXPECT_EQ(e.peer_code(), code);
    }
    EXPECT_EQ(record_requests().size(), 1u);
    EXPECT_TRUE(handler_log_has(
        "Error updating file status for file id 12: " + std::string(message) + " [" + code + "]"));
  }
}

// One leftover byte gets two fill characters, two get one, and a multiple of three gets none: the
// six bytes of "#1#u#t" become eight characters. Empty text stays empty.
TEST(EngineBase64, EncodesWithFill) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"#1#u#t", "IzEjdSN0"}};
  for (const auto& [text, encoded] : cases) EXPECT_EQ(base64_encode(text), encoded) << text;
}

}  // namespace
}  // namespace quarn::engine
