/*
 * Runs EngineManager against the fixture's fake HTTP client and fake clock, and judges it by the
 * requests it sent, the pauses it took and the handler's log. Tests that look at construction
 * itself build the manager directly; the others call make_engine(), which forgets the construction
 * requests, so request 0 is the first one the test caused. Scripted answers are used up one by one
 * and the fixture's responder then takes over again, so they have to be set before the call that
 * needs them. make_engine() clears neither the handler's log nor the recorded pauses.
 */
#include "engine/engine_manager.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "unit/engine/engine_test_fixture.h"

namespace quarn::engine {
namespace {

using testing::EngineFixture;
using testing::FakeHttpClient;
using testing::json_body;
using testing::kEngineBase;
using testing::kSubLogUrl;
using namespace std::chrono_literals;

using EngineSession = EngineFixture;

TEST_F(EngineSession, ConstructionSignsInAndWritesTheTwoOpeningLines) {
  const EngineManager engine(testing::default_log_refs(), settings_, http_, clock_);

  const auto requests = http_.requests();
  // One login and one request per opening activity line; the checks below index into this list, so
  // a wrong count has to end the test here.
  ASSERT_EQ(requests.size(), 3u);
  const auto& login = requests[0];
  EXPECT_EQ(login.method, http::Method::kPost);
  EXPECT_EQ(login.url, std::string(kEngineBase) + "/sessions/");
  EXPECT_EQ(login.headers,
            (http::Headers{{"Authorization", std::string("Basic ") + testing::kEngineAuthKey},
                           {"Content-Type", "application/json"}}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(login.body)) << "the login sends no body";
  EXPECT_EQ(activity_lines(),
            (std::vector<std::string>{"DEBUG Quarn API Logger has been initialized",
                                      "REPORT Connected to Development Server"}));
  EXPECT_EQ(engine.token(), "token-1");
  EXPECT_EQ(requests[1].headers.at("Authorization"), "Bearer token-1");
  // Two pauses for two opening lines: the successful login adds none of its own.
  EXPECT_EQ(clock_.pauses(), (std::vector<Clock::Duration>{100ms, 100ms}));
  const auto log = handler_log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "DEBUG: User ID: 42");
  EXPECT_EQ(log[1], "DEBUG: Project ID: P-3");
  EXPECT_EQ(log[2], "DEBUG: Log ID: L-7");
  // The login header carries the key, but the DEBUG messages that handler_log() returns by default
  // must not.
  for (const auto& line : log) EXPECT_EQ(line.find(testing::kEngineAuthKey), std::string::npos);
}

TEST_F(EngineSession, ALineCarriesTheDisplayScriptAndTheJoinedParameter) {
  auto engine = make_engine();
  engine->log(kInfo, "Opening a#b");
  const auto body = json_body(http_.requests().at(0));
  // The parameter joins log id, user id, project id and text with "#". A "#" inside the text is
  // not escaped, so "Opening a#b" stays as it is at the end; the numeric user id 42 becomes plain
  // text.
  const nlohmann::ordered_json expected = {
      {"fieldData",
       {{"SubLog::FK_Log", "L-7"}, {"SubLog::Details", "Opening a#b"}, {"SubLog::Type", "INFO"}}},
      {"script", "_ActivityViewer.display()"},
      {"script.param", "L-7#42#P-3#Opening a#b"}};
  EXPECT_EQ(body, expected);
  EXPECT_EQ(http_.requests().at(0).url, kSubLogUrl);
}

// `display` decides whether a script is sent at all, and `final` merely picks which one: with
// display off, final makes no difference.
TEST_F(EngineSession, ScriptChoiceFollowsFinalAndDisplay) {
  struct Case {
    bool final;
    bool display;
    const char* script;  // nullptr: no script keys at all
  };
  const Case cases[] = {{false, true, "_ActivityViewer.display()"},
                        {true, true, "_ActivityViewer.final()"},
                        {true, false, nullptr},
                        {false, false, nullptr}};
  auto engine = make_engine();
  for (const auto& c : cases) {
    // One engine serves all cases, so earlier lines are dropped to make request 0 the line of this
    // case.
    http_.clear_requests();
    engine->log(kDebug, "x", c.final, c.display);
    const auto body = json_body(http_.requests().at(0));
    if (c.script) {
      EXPECT_EQ(body["script"], c.script);
      EXPECT_TRUE(body.contains("script.param"));
    } else {
      EXPECT_FALSE(body.contains("script")) << c.final;
      EXPECT_FALSE(body.contains("script.param")) << c.final;
    }
  }
}

TEST_F(EngineSession, AnAbsentProjectIsWrittenAsNone) {
  // log_id is a number here and project_id is left out. The number 9 stays a number in fieldData
  // but turns into text in the joined parameter, giving "9#u#None#hello".
  auto engine = make_engine({{"log_id", 9}, {"user_id", "u"}});
  engine->log(kInfo, "hello");
  EXPECT_EQ(json_body(http_.requests().at(0))["script.param"], "9#u#None#hello");
  // Written during construction; it can still be read because make_engine() forgets requests, not
  // log messages.
  EXPECT_TRUE(handler_log_has("DEBUG: Project ID: None"));
  EXPECT_EQ(json_body(http_.requests().at(0))["fieldData"]["SubLog::FK_Log"], 9)
      << "sent as received";
}

// Three outcomes of log(): an engine refusal is noted in the handler's log and swallowed, a reply
// that is not JSON raises Error, and a transport failure reaches the caller with its own message.
TEST_F(EngineSession, ARejectedLineIsDroppedAndAnUnreadableOneRaises) {
  auto engine = make_engine();
  http_.reply(500, "500", "Field missing");
  EXPECT_NO_THROW(engine->log(kInfo, "dropped"));
  EXPECT_TRUE(handler_log_has("FMDB Log Error: Field missing"));

  // Status 200 alone does not make a line accepted: the body must parse as well.
  http_.reply(http::HttpResponse{200, "<html>"});
  EXPECT_THROW(engine->log(kInfo, "unreadable"), Error);
  EXPECT_TRUE(handler_log_has("Error logging to Quarn Engine: Reply is not JSON"));

  http_.fail("Could not connect");
  try {
    engine->log(kInfo, "unreachable");
    FAIL() << "a transport failure must reach the caller";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Could not connect");
  }
}

// log() recovers from an expired token by itself: the 401 leads to a login, the new token replaces
// the old one, and the same body goes out again under it.
TEST_F(EngineSession, An401LeadsToOneFreshLoginAndOneResend) {
  auto engine = make_engine();
  // The 401 answers the activity line and the next reply answers the login; the resend is left to
  // the fixture's responder, which accepts it.
  http_.reply(401, "952", "Invalid token");
  http_.reply(200, "0", "OK", {{"token", "token-2"}});
  engine->log(kInfo, "kept");
  const auto requests = http_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].url, std::string(kEngineBase) + "/sessions/");
  EXPECT_EQ(requests[2].url, kSubLogUrl);
  EXPECT_EQ(requests[2].headers.at("Authorization"), "Bearer token-2");
  EXPECT_EQ(json_body(requests[2]), json_body(requests[0])) << "the same line is sent again";
  EXPECT_EQ(engine->token(), "token-2");
}

// The retry is limited to one round. GET, login and second GET make three requests, and the second
// 401 is handed back as a reply rather than raised.
TEST_F(EngineSession, ASecond401IsReturnedWithoutAThirdRequest) {
  auto engine = make_engine();
  http_.reply(401, "952", "Invalid token");
  http_.reply(200, "0", "OK", {{"token", "token-2"}});
  http_.reply(401, "952", "Still invalid");
  const auto reply = engine->always_authed_get(std::string(kEngineBase) + "/layouts/X/records/1");
  EXPECT_EQ(reply.status, 401);
  const auto requests = http_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].headers, (http::Headers{{"Authorization", "Bearer token-2"}}))
      << "a request sent without headers gets only the Authorization header";
}

TEST_F(EngineSession, ARejectedLoginLeavesNoTokenAndConstructionGoesOn) {
  // Replaces the fixture's responder, so logins and activity lines alike get a 401.
  http_.set_responder([](const http::HttpRequest&) {
    return FakeHttpClient::envelope(401, "212", "Invalid user account and/or password");
  });
  const EngineManager engine(testing::default_log_refs(), settings_, http_, clock_);
  EXPECT_FALSE(engine.token().has_value());
  EXPECT_TRUE(handler_log_has("FMDB Auth Error: Invalid user account and/or password"));
  // The level is passed because handler_log_has() looks at DEBUG messages unless told otherwise.
  EXPECT_TRUE(handler_log_has("Could not authenticate with Quarn Engine: 'token'", "ERROR"))
      << "where an administrator looks: every activity line of the operation is lost";
  // login, ERROR line (its 401 never starts a nested login), then per opening line:
  // send, login, ERROR line, resend.
  EXPECT_EQ(http_.requests().size(), 2u + 2u * 4u);
  // Request 1 is the ERROR line about the failed login; with no token to put in, the header reads
  // "Bearer None".
  EXPECT_EQ(http_.requests()[1].headers.at("Authorization"), "Bearer None");
}

TEST_F(EngineSession, AnUnreachableEngineFailsConstructionWithTheTransportError) {
  // The responder throws for the ERROR line too, yet the caller still sees the connection message
  // and no opening line is tried.
  http_.set_responder([](const http::HttpRequest&) -> http::HttpResponse {
    throw Error("Failed to connect to engine.test port 443");
  });
  try {
    const EngineManager engine(testing::default_log_refs(), settings_, http_, clock_);
    FAIL() << "construction must fail";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Failed to connect to engine.test port 443");
  }
  EXPECT_TRUE(handler_log_has(
      "Could not authenticate with Quarn Engine: Failed to connect to engine.test port 443",
      "ERROR"));
  EXPECT_EQ(http_.requests().size(), 2u) << "the login and one ERROR line";
}

TEST_F(EngineSession, ALoginAnswered952IsTriedThreeTimesInAll) {
  auto engine = make_engine();
  // Exactly three refusals are scripted: a fourth try would get token-1 from the fixture's
  // responder and the login would succeed.
  for (int i = 0; i < 3; ++i) http_.reply_for("/sessions/", 500, "952", "Busy");
  // Construction has already recorded pauses, so the retry pauses are counted from this index on.
  const size_t before = clock_.pauses().size();
  EXPECT_FALSE(engine->authenticate().has_value());
  int logins = 0;
  for (const auto& request : http_.requests()) logins += request.url.ends_with("/sessions/");
  EXPECT_EQ(logins, 3);
  int retry_lines = 0;
  for (const auto& line : handler_log())
    retry_lines += line == "Retrying Quarn Engine authentication...";
  // Three tries have two gaps between them, hence two retry messages and two pauses of one second.
  EXPECT_EQ(retry_lines, 2);
  const auto pauses = clock_.pauses();
  ASSERT_GE(pauses.size(), before + 2);
  EXPECT_EQ(pauses[before], 1000ms);
  EXPECT_EQ(pauses[before + 1], 1000ms);
  EXPECT_EQ(activity_lines().back(), "ERROR Could not authenticate with Quarn Engine: 'token'");
}

TEST_F(EngineSession, ALoginAnswered952ThenAcceptedYieldsTheToken) {
  auto engine = make_engine();
  http_.reply_for("/sessions/", 500, "952", "Busy");
  http_.reply_for("/sessions/", 200, "0", "OK", {{"token", "token-9"}});
  EXPECT_EQ(engine->authenticate(), "token-9");
}

TEST_F(EngineSession, ClosingDeletesTheSessionWithoutHeaders) {
  auto engine = make_engine();
  engine->close_session();
  const auto requests = http_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, http::Method::kDelete);
  EXPECT_EQ(requests[0].url, std::string(kEngineBase) + "/sessions/token-1");
  EXPECT_TRUE(requests[0].headers.empty());
  EXPECT_TRUE(handler_log_has("Succesfully closed session in Quarn Engine"));
  EXPECT_EQ(engine->token(), "token-1") << "the token is kept";
}

// The refusal is scripted before make_engine() because it must meet the construction login. The
// activity lines that follow are accepted, so no 401 starts another login and the token stays
// empty.
TEST_F(EngineSession, ClosingWithoutATokenDoesNothing) {
  http_.reply_for("/sessions/", 401, "212", "Refused");
  auto engine = make_engine();
  ASSERT_FALSE(engine->token().has_value());
  engine->close_session();
  EXPECT_TRUE(http_.requests().empty());
}

// The engine answers the close of a session that has already ended with 401 (code 952):
// the re-login that follows opens a session, and that one is closed too.
TEST_F(EngineSession, ClosingAnEndedSessionClosesTheSessionOfTheReLogin) {
  auto engine = make_engine();
  // Two refusals are needed: one for the first DELETE and one for its resend, which still names
  // token-1 in its URL although the login has brought token-2.
  http_.reply_for("/sessions/token-1", 401, "952", "Invalid FileMaker Data API token (*)");
  http_.reply_for("/sessions/token-1", 401, "952", "Invalid FileMaker Data API token (*)");
  http_.reply_for("/sessions/", 200, "0", "OK", {{"token", "token-2"}});
  engine->close_session();
  std::vector<std::string> sent;
  for (const auto& request : http_.requests()) {
    sent.push_back(std::string(request.method == http::Method::kDelete ? "DELETE " : "POST ") +
                   request.url.substr(std::string(kEngineBase).size()));
  }
  // The WARNING line is sent between the failed resend and the DELETE of token-2.
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "DELETE /sessions/token-1", "POST /sessions/", "DELETE /sessions/token-1",
                      "POST /layouts/SubLog/records", "DELETE /sessions/token-2"}));
  EXPECT_EQ(activity_lines(),
            (std::vector<std::string>{"WARNING Could not close session in Quarn Engine: Invalid "
                                      "FileMaker Data API token (*)"}));
  EXPECT_TRUE(http_.requests().back().headers.empty());
  EXPECT_TRUE(handler_log_has("Succesfully closed session in Quarn Engine"));
}

// A refusal and a transport failure both end in a WARNING line and neither is raised, but their
// wording differs.
TEST_F(EngineSession, AFailedCloseBecomesAWarningLine) {
  auto engine = make_engine();
  http_.reply_for("/sessions/token-1", 500, "3", "Not allowed");
  engine->close_session();
  EXPECT_TRUE(handler_log_has("Could not close session in Quarn Engine: Not allowed"));
  EXPECT_EQ(
      activity_lines(),
      (std::vector<std::string>{"WARNING Could not close session in Quarn Engine: Not allowed"}));

  // Closing again is possible since the manager keeps its token after a close; clearing leaves
  // just the second WARNING for activity_lines().
  http_.clear_requests();
  http_.fail_for("/sessions/token-1", "Connection reset");
  EXPECT_NO_THROW(engine->close_session());
  EXPECT_TRUE(handler_log_has("Unknown error closing session in Quarn Engine: Connection reset"));
  EXPECT_EQ(activity_lines(),
            (std::vector<std::string>{
                "WARNING Unknown issue closing session in Quarn Engine: Connection reset"}));
}

}  // namespace
}  // namespace quarn::engine
