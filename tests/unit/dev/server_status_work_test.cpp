/*
 * Checks report_server_status against scripted Admin API replies: log in, read the status, log
 * out. Each case lists the exchanges it expects, the single activity line and the error text. The
 * number of requests sent must equal the number of exchanges, which shows both that a session is
 * closed after a failed read and that a refused login is not followed by anything.
 */
#include "dev/server_status_work.h"

#include <gtest/gtest.h>

#include "support/error_text.h"
#include "support/fake_http_client.h"
#include "support/recording_activity_log.h"

namespace quarn::dev {
namespace {

using Json = nlohmann::ordered_json;
using Line = testing::RecordingActivityLog::Line;

// Builds an Admin API reply: the payload under "response" and a "messages" array with one code and
// text.
http::HttpResponse admin(int status, const std::string& code, const std::string& text,
                         Json response = Json::object()) {
  return {status,
          Json{{"response", std::move(response)}, {"messages", {{{"code", code}, {"text", text}}}}}
              .dump()};
}

constexpr const char* kLocalName = "dev.quarn.test";

// A reply is chosen by a part of the URL, so the host name is left to a separate check.
struct Exchange {
  std::string url_part;
  http::HttpResponse reply;
};

struct Case {
  std::string name;
  std::vector<Exchange> exchanges;
  Line line;
  std::string error;  // "no error" when the work succeeds
};

TEST(ServerStatusWork, ReportsTheStatusOrTheFailureAndClosesTheSession) {
  // The token handed out here is the last part of the logout URL, which ties the logout to this
  // session.
  const auto login = Exchange{"/user/auth", admin(200, "0", "OK", {{"token", "tok-5"}})};
  const auto logout = Exchange{"/user/auth/tok-5", admin(200, "0", "OK")};
  // A refused login shows its code before the text in brackets, while a refused status read shows
  // the text only. STOPPED is an ordinary result and goes out as a report.
  const Case cases[] = {
      {"running",
       {login, {"/server/status", admin(200, "0", "OK", {{"status", "RUNNING"}})}, logout},
       {"REPORT", "Server localhost is RUNNING"},
       "no error"},
      {"stopped: reported, not refused",
       {login, {"/server/status", admin(200, "0", "OK", {{"status", "STOPPED"}})}, logout},
       {"REPORT", "Server localhost is STOPPED"},
       "no error"},
      {"login refused",
       {{"/user/auth", admin(401, "212", "Invalid user account and/or password")}},
       {"ERROR",
        "Error getting status of server localhost: 212 [Invalid user account and/or password]"},
       "212 [Invalid user account and/or password]"},
      {"status read refused",
       {login, {"/server/status", admin(500, "10502", "Host unreachable")}, logout},
       {"ERROR", "Error getting status of server localhost: Host unreachable"},
       "Host unreachable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHttpClient client;
    for (const auto& exchange : c.exchanges) client.reply_for(exchange.url_part, exchange.reply);
    // Built as a request for the local server builds it: nothing is contacted yet.
    fms::ServerManager server(
        client, {"admin", "Adm1n-pw", "localhost"}, [](std::string_view) {}, kLocalName);
    testing::RecordingActivityLog activity;

    EXPECT_EQ(testing::error_text([&] { report_server_status(server, activity); }), c.error);
    EXPECT_EQ(activity.lines(), std::vector<Line>{c.line});
    const auto requests = client.requests();
    // Ends the test on a mismatch, so front() is not called on an empty list.
    ASSERT_EQ(requests.size(), c.exchanges.size()) << "every session opened is closed";
    EXPECT_EQ(requests.front().url,
              std::string("https://") + kLocalName + "/fmi/admin/api/v2/user/auth")
        << "the local server's Admin API by the name its certificate is made out to";
  }
}

}  // namespace
}  // namespace quarn::dev
