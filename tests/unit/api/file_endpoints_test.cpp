// The file and server endpoints of the development role, served through the route table
// with a fake engine, Admin API and fmsadmin.
#include "api/file_endpoints.h"

#include <gtest/gtest.h>

#include "api/development_routes.h"
#include "http/server_bindings.h"
#include "support/fake_command_runner.h"
#include "support/fake_process_starter.h"
#include "support/router_call.h"
#include "unit/engine/engine_test_fixture.h"

namespace quarn::api {
namespace {

using Json = nlohmann::ordered_json;

// Checks both halves of an endpoint: what the request does before it answers, and what its queued
// work does afterwards. A test scripts replies on http_ and runner_, sends a request with serve(),
// and then calls run_queued() before it reads what the work left behind, such as activity lines
// and Admin API calls. The queue is not held here, so work may already be running while the test
// looks at the reply; checks on the request alone therefore count only calls made from the test's
// own thread.
const std::string kFmsadmin = "/opt/FileMaker/FileMaker Server/Database Server/bin/fmsadmin";
// Ends in a slash, so it serves both as a prefix to match any file record and as a base to append
// a record id to.
const std::string kFilesUrl = std::string(testing::kEngineBase) + "/layouts/@Files/records/";
constexpr const char* kPassword = "Adm1n-S3cret";
constexpr const char* kEarKey = "Ear-K3y-42";
constexpr const char* kApiKey = "Prod-K3y-9";
constexpr const char* kLocalName = "dev.quarn.test";

// An Admin API answer in its envelope. Code "0" goes out with HTTP 200 and any other code with
// 401, so admin("212", ...) is a refused login.
http::HttpResponse admin(const std::string& code, const std::string& text,
                         Json response = Json::object()) {
  // The extra braces make `messages` an array that holds one object, not the object itself.
  return {code == "0" ? 200 : 401,
          Json{{"response", std::move(response)}, {"messages", {{{"code", code}, {"text", text}}}}}
              .dump()};
}

Json log_refs() { return {{"log_id", "L-7"}, {"user_id", 42}}; }

// An open or close request for Invoices.fmp12 on `url`.
Json status_body(const std::string& operation = "OPEN_FILE", const std::string& url = "localhost") {
  // Leaves out ear_key and api_key, so a test about those secrets adds them to the body itself.
  return {{"operation", operation},
          {"log_refs", log_refs()},
          {"server", {{"url", url}, {"admin_username", "admin"}, {"admin_password", kPassword}}},
          {"file",
           {{"name", "Invoices.fmp12"},
            {"path", "filelinux:/opt/FileMaker/FileMaker Server/Data/Databases/"}}}};
}

Json server_body(const std::string& url = "localhost") {
  return {{"log_refs", log_refs()},
          {"url", url},
          {"admin_username", "admin"},
          {"admin_password", kPassword}};
}

class FileEndpoints : public testing::EngineFixture {
 protected:
  FileEndpoints() {
    settings_.fmsadmin_path = kFmsadmin;
    settings_.os = os_settings_for("Linux");
    settings_.engine_host = kLocalName;
    router_.mount(kDevelopmentPrefix, development_routes(services_));
    // File records are changed and removed as the engine allows.
    http_.set_responder([](const http::HttpRequest& request) {
      // Matches by prefix, so a call on any file record gets a plain 200 whatever its method.
      // Other URLs go on to engine_session().
      if (request.url.starts_with(kFilesUrl)) return testing::FakeHttpClient::envelope(200);
      return engine_session(request);
    });
  }

  // Serves one request; the reply's status and JSON body.
  std::pair<int, Json> serve(const std::string& method, const std::string& path,
                             const std::string& body) {
    const testing::RouterReply reply = testing::call_router(
        router_, method, std::string(kDevelopmentPrefix) + path, body, "application/json");
    return {reply.status, reply.body};
  }
  // Sends the Json as its text. A string literal would fit this overload and the one above equally
  // well and not compile, so pass a std::string or a Json.
  std::pair<int, Json> serve(const std::string& method, const std::string& path, const Json& body) {
    return serve(method, path, body.dump());
  }

  // Does not wait for the work, so a caller can still look at the state the request left. A
  // missing operation_id or message falls back to an empty string and fails its check instead of
  // throwing.
  void expect_accepted(const std::pair<int, Json>& reply) {
    EXPECT_EQ(reply.first, 200) << reply.second.dump();
    const std::string id = reply.second.value("operation_id", "");
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(reply.second.value("message", ""), "Operation initiated.");
  }

  // Runs what was queued to its end.
  void run_queued() { operations_.wait_until_idle(); }

  // The Admin API URLs called so far, in order.
  std::vector<std::string> admin_urls() const { return admin_urls_in(http_.requests()); }
  // Those the request handler called itself, on the test's thread.
  std::vector<std::string> admin_urls_in_the_request() const {
    // Leaves out calls from the pool's threads, which would otherwise make the result depend on
    // how far the work has got.
    return admin_urls_in(http_.requests_from_this_thread());
  }
  static std::vector<std::string> admin_urls_in(const std::vector<http::HttpRequest>& requests) {
    std::vector<std::string> urls;
    for (const auto& request : requests) {
      if (request.url.find("/fmi/admin/") != std::string::npos) urls.push_back(request.url);
    }
    return urls;
  }

  // Looks for all three secrets, whichever of them the test sent. It sees only the lines printed
  // so far, so call it after run_queued() to cover the work's output as well.
  void expect_no_secret_on_the_console() const {
    for (const auto& line : console_) {
      for (const char* secret : {kPassword, kEarKey, kApiKey}) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
      }
    }
  }

  // Puts each word in an element of its own after the program, so the spaces in kFmsadmin need no
  // quoting.
  process::Command fmsadmin(std::initializer_list<std::string> words) const {
    process::Command command{kFmsadmin};
    command.insert(command.end(), words);
    return command;
  }

  testing::FakeCommandRunner runner_;
  std::vector<std::string> console_;
  testing::FakeProcessStarter starter_{clock_};
  ops::OperationJournal journal_{folder_.path() / "operations"};
  // The print function adds one element to console_ for each call, which lets the tests count and
  // index lines.
  DevelopmentServices services_{{settings_, http_, runner_, clock_,
                                 [this](std::string_view line) { console_.emplace_back(line); }},
                                operations_,
                                journal_,
                                starter_};
  http::Router router_;
  // Declared last and so destroyed first, while the runner, the console and the services are still
  // there.
  ops::OperationManager operations_{20};
};

TEST_F(FileEndpoints, RefusalsComeBeforeAnyStepAndQueueNothing) {
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    std::string error;
  };
  // Works on a copy and returns text. A pointer to a member that is not there adds it:
  // "/file/ear_key" with 17 gives the body a key that status_body() lacks. To make two changes,
  // the text is parsed again and passed through once more, as one removal case does.
  const auto with = [](Json body, const std::string& pointer, const Json& value) {
    body[Json::json_pointer(pointer)] = value;
    return body.dump();
  };
  // Reaches top-level members only, which is why the body without a file path is made by hand
  // below.
  const auto without = [](Json body, const std::string& member) {
    body.erase(member);
    return body.dump();
  };
  Json no_file_path = status_body();
  no_file_path["file"].erase("path");
  const std::string record_id_refusal = "file_record_id must be a record id (decimal digits)";
  const std::string url_refusal =
      "must be a host name or address with an optional port (host[:port])";
  // Each case spoils one thing in an otherwise good body or path, so the error can come from that
  // alone. The exception is the removal with two nulls: a null counts as missing there, and one
  // error must list file_path and file_name together. Both file status and removal are tried
  // without log_refs, as is the server status.
  const Case cases[] = {
      {"POST", "/files/12a/status", status_body().dump(), record_id_refusal},
      {"POST", "/files/-3/status", status_body().dump(), record_id_refusal},
      {"POST", "/files/7/status", "[1, 2]", "The request body must be a JSON object"},
      {"POST", "/files/7/status", without(status_body(), "operation"), "'operation'"},
      {"POST", "/files/7/status", without(status_body(), "server"), "'server'"},
      {"POST", "/files/7/status", without(status_body(), "file"), "'file'"},
      {"POST", "/files/7/status", no_file_path.dump(), "'path'"},
      {"POST", "/files/7/status", with(status_body(), "/operation", 5), "operation must be a text"},
      {"POST", "/files/7/status", with(status_body(), "/file/name", "../Invoices.fmp12"),
       "file.name must not contain \"/\" or \"\\\""},
      {"POST", "/files/7/status", with(status_body(), "/file/name", ".."),
       "file.name must not be \".\" or \"..\""},
      {"POST", "/files/7/status", with(status_body(), "/file/name", ".fmp12"),
       "file.name must have a name before \".fmp12\""},
      {"POST", "/files/7/status", with(status_body(), "/file/name", "In\nvoices.fmp12"),
       "file.name must not contain control characters"},
      {"POST", "/files/7/status", with(status_body(), "/file/path", "filelinux:/opt/../etc/"),
       "file.path must not contain a \"..\" folder"},
      {"POST", "/files/7/status", with(status_body(), "/file/ear_key", 17),
       "file.ear_key must be a text"},
      {"POST", "/files/7/status", with(status_body(), "/server/url", "evil.test/x?"),
       "server.url " + url_refusal},
      {"POST", "/files/7/status", with(status_body(), "/server/url", "admin@prod.test"),
       "server.url " + url_refusal},
      {"POST", "/files/7/status", without(status_body(), "log_refs"),
       "Invalid json payload: Missing required logger fields."},
      {"DELETE", "/files/12a", status_body("REMOVE_FILE").dump(), record_id_refusal},
      {"DELETE", "/files/7", with(status_body("REMOVE_FILE"), "/file/path", nullptr),
       "Operation 'REMOVE_FILE' requires missing attribute(s): file_path"},
      {"DELETE", "/files/7",
       with(Json::parse(with(status_body("REMOVE_FILE"), "/file/path", nullptr)), "/file/name",
            nullptr),
       "Operation 'REMOVE_FILE' requires missing attribute(s): file_path, file_name"},
      {"DELETE", "/files/7", with(status_body("REMOVE_FILE"), "/file/name", "a/b.fmp12"),
       "file.name must not contain \"/\" or \"\\\""},
      {"DELETE", "/files/7", without(status_body("REMOVE_FILE"), "log_refs"),
       "Invalid json payload: Missing required logger fields."},
      {"POST", "/servers/7x/status", server_body().dump(),
       "server_record_id must be a record id (decimal digits)"},
      {"POST", "/servers/7/status", without(server_body(), "url"), "'url'"},
      {"POST", "/servers/7/status", without(server_body(), "admin_password"), "'admin_password'"},
      {"POST", "/servers/7/status", with(server_body(), "/url", "prod.test:443/fmi"),
       "url " + url_refusal},
      {"POST", "/servers/7/status", without(server_body(), "log_refs"),
       "Invalid json payload: Missing required logger fields."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    // front(), back() and the line count below must describe this request alone.
    console_.clear();
    const auto [status, reply] = serve(c.method, c.path, c.body);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(reply, (Json{{"error", c.error}}));
    // The recorded requests are not cleared between cases, so this holds for all requests sent up
    // to here, not just the latest.
    EXPECT_TRUE(http_.requests().empty()) << "no Admin API call, no engine session";
    EXPECT_TRUE(runner_.runs().empty());
    EXPECT_EQ(operations_.operation_count(), 0u);
    ASSERT_FALSE(console_.empty());
    EXPECT_TRUE(console_.front().starts_with("DEBUG: Attempting to ")) << console_.front();
    // A removal must end with its error on the console, whereas the status endpoints keep to their
    // first line. The status cases without log_refs are exempt from that count.
    if (c.method == "DELETE") {
      EXPECT_EQ(console_.back(), "DEBUG: Error: " + c.error) << "the removal prints its error";
    } else if (!c.error.starts_with("Invalid json payload")) {
      EXPECT_EQ(console_.size(), 1u) << "nothing more than the first line";
    }
  }
}

TEST_F(FileEndpoints, TheFirstLineNamesThePathsRecordIdWithControlCharactersEscaped) {
  serve("POST", "/files/4\x1b[2J/status", status_body());
  serve("DELETE", "/files/5\n", status_body("REMOVE_FILE"));
  serve("POST", "/servers/6\r/status", server_body());
  // Three requests give four lines because only the removal prints its error, which puts the
  // server's line at index 3. The ids hold an escape byte, a newline and a carriage return; each
  // must show up as visible text, so an id cannot break a line or steer the terminal.
  ASSERT_EQ(console_.size(), 4u);
  EXPECT_EQ(console_[0], "DEBUG: Attempting to change file status for file record: 4\\x1b[2J");
  EXPECT_EQ(console_[1], "DEBUG: Attempting to remove file record: 5\\n");
  EXPECT_EQ(console_[2], "DEBUG: Error: file_record_id must be a record id (decimal digits)");
  EXPECT_EQ(console_[3], "DEBUG: Attempting to get status server: 6\\r");
}

TEST_F(FileEndpoints, AnOpenRequestIsAcceptedAndOpensTheFileInTheBackground) {
  Json body = status_body();
  body["file"]["ear_key"] = kEarKey;
  body["server"]["api_key"] = kApiKey;
  const auto status =
      fmsadmin({"STATUS", "FILE", "-u", "admin", "-p", kPassword, "Invoices.fmp12"});
  // The command gets the ear_key in clear after --key, while the console and the activity lines
  // must not show it.
  runner_.reply(
      fmsadmin({"open", "-u", "admin", "-p", kPassword, "Invoices.fmp12", "--key", kEarKey, "-y"}),
      {"File Opened", 0});
  runner_.reply(status, {"ID File Clients Size Status\n7 Invoices.fmp12 0 1MB Normal\n", 0});

  expect_accepted(serve("POST", "/files/31/status", body));
  EXPECT_TRUE(admin_urls_in_the_request().empty()) << "localhost: no Admin API call in the request";
  ASSERT_EQ(console_.size(), 2u);
  EXPECT_EQ(console_[0], "DEBUG: Attempting to change file status for file record: 31");
  // Cuts the label off by its length so that the rest parses as JSON; text that is not JSON would
  // throw and fail the test.
  const Json module = Json::parse(console_[1].substr(std::string("DEBUG: Module: ").size()));
  EXPECT_EQ(module["operation"], "OPEN_FILE");
  // The id arrives as text in the path and is printed as a number.
  EXPECT_EQ(module["file_record_id"], 31);
  EXPECT_EQ(module["file_name"], "Invoices.fmp12");
  // The body's ear_key goes by this name in the module line.
  EXPECT_EQ(module["encryption_key"], "*********");
  EXPECT_EQ(module["server"]["admin_password"], "*********");
  EXPECT_EQ(module["server"]["api_key"], "*********");
  EXPECT_EQ(module["server"]["url"], "localhost");

  run_queued();
  const auto lines = activity_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(lines[2].starts_with("DEBUG Operation ")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("DEBUG BEGIN operation: ModuleManager.change_file_status "));
  // Searched for in the whole log, since its exact place does not matter here.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "REPORT Opened Invoices.fmp12"), lines.end());
  for (const auto& line : lines) EXPECT_EQ(line.find(kEarKey), std::string::npos) << line;
  expect_no_secret_on_the_console();
}

TEST_F(FileEndpoints, AnotherOperationWordIsAcceptedAndFailsInTheBackground) {
  Json body = status_body("REMOVE_FILE");
  // A null project_id must not count as a missing logger field, so the request is still accepted.
  body["log_refs"]["project_id"] = nullptr;
  // The word is not checked against a list in the request: the reply is 200, and the work reports
  // "Invalid operation" once it runs.
  expect_accepted(serve("POST", "/files/9/status", body));
  run_queued();
  const auto lines = activity_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "ERROR Error changing file status for 9: Invalid operation"),
            lines.end());
  // The END line is written after a failure too, and comes last.
  EXPECT_TRUE(lines.back().starts_with("DEBUG END operation: ModuleManager.change_file_status"));
  EXPECT_TRUE(runner_.runs().empty()) << "nothing was opened or closed";
}

TEST_F(FileEndpoints, ARemoteServerIsCheckedInTheRequest) {
  struct Case {
    std::string name;
    std::vector<http::HttpResponse> admin_replies;  // login, status, logout
    std::optional<std::string> transport_error;
    std::string error;  // empty when accepted
  };
  const auto login = admin("0", "OK", {{"token", "tok-3"}});
  const auto logout = admin("0", "OK");
  const Case cases[] = {
      {"running", {login, admin("0", "OK", {{"status", "RUNNING"}}), logout}, {}, ""},
      {"stopped",
       {login, admin("0", "OK", {{"status", "STOPPED"}}), logout},
       {},
       "FileMaker Server Error: Server is not running."},
      {"login refused",
       {admin("212", "Invalid user account and/or password; please try again")},
       {},
       "212 [Invalid user account and/or password; please try again]"},
      {"unreachable",
       {},
       "Could not connect to prod.quarn.test",
       "Could not connect to prod.quarn.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, admin_urls().front() would still be the first case's login.
    http_.clear_requests();
    // The replies share one URL part and are listed in the order of the calls: login, status,
    // logout.
    for (const auto& reply : c.admin_replies) http_.reply_for("/fmi/admin/", reply);
    if (c.transport_error) http_.fail_for("/fmi/admin/", *c.transport_error);
    // RENAME_FILE is neither an open nor a close, and no fmsadmin reply is scripted, as only the
    // server check matters here.
    const auto reply =
        serve("POST", "/files/3/status", status_body("RENAME_FILE", "prod.quarn.test"));
    EXPECT_EQ(admin_urls().front(), "https://prod.quarn.test/fmi/admin/api/v2/user/auth");
    if (c.error.empty()) {
      expect_accepted(reply);
      // The work must end before the next case clears the recorded requests, or its late calls
      // would be counted against that case.
      operations_.wait_until_idle();
      // Also shows that the session was closed, since the logout reply is among the three.
      http_.expect_all_replies_used();
      continue;
    }
    EXPECT_EQ(reply.first, 400);
    EXPECT_EQ(reply.second, (Json{{"error", c.error}}));
    EXPECT_TRUE(activity_lines().empty()) << "no engine session";
    // The accepted case ran earlier in this loop, so zero also means that finished work is no
    // longer counted.
    EXPECT_EQ(operations_.operation_count(), 0u);
  }
}

TEST_F(FileEndpoints, ARemovalWithoutLogRefsIsRefusedAfterTheRemoteCheck) {
  http_.reply_for("/user/auth", admin("0", "OK", {{"token", "tok-4"}}));
  http_.reply_for("/server/status", admin("0", "OK", {{"status", "RUNNING"}}));
  // The sign-out URL ends in the token that the login reply above handed out.
  http_.reply_for("/user/auth/tok-4", admin("0", "OK"));
  Json body = status_body("REMOVE_FILE", "prod.quarn.test:8443");
  // On localhost this same omission is refused with no call at all; for a remote server the check
  // runs first, so its three replies are needed.
  body.erase("log_refs");
  const auto [status, reply] = serve("DELETE", "/files/8", body);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(reply, (Json{{"error", "Invalid json payload: Missing required logger fields."}}));
  EXPECT_EQ(admin_urls().size(), 3u) << "signed in, status read, signed out";
  EXPECT_TRUE(activity_lines().empty());
  EXPECT_EQ(console_.back(), "DEBUG: Error: Invalid json payload: Missing required logger fields.");
}

TEST_F(FileEndpoints, ARemovalIsAcceptedAndRemovesTheFileThenItsRecord) {
  runner_.reply(fmsadmin({"REMOVE", "Invoices.fmp12", "-u", "admin", "-p", kPassword, "-y"}),
                {"File Removed", 0});
  expect_accepted(serve("DELETE", "/files/27", status_body("REMOVE_FILE")));
  ASSERT_EQ(console_.size(), 1u) << "no module line for a removal";
  run_queued();
  const auto lines = activity_lines();
  ASSERT_GE(lines.size(), 2u);
  // The report stands just before the END line, so it is found by counting back from the end.
  EXPECT_EQ(lines[lines.size() - 2], "REPORT Removed Invoices.fmp12");
  EXPECT_TRUE(lines.back().starts_with("DEBUG END operation: ModuleManager.remove "));
  const auto requests = record_requests();
  // The record is removed by a DELETE on kFilesUrl plus the id from the path, here ending in 27;
  // the fixture's responder answers it with 200.
  EXPECT_NE(std::find_if(requests.begin(), requests.end(),
                         [](const http::HttpRequest& request) {
                           return request.method == http::Method::kDelete &&
                                  request.url == kFilesUrl + "27";
                         }),
            requests.end());
  expect_no_secret_on_the_console();
}

TEST_F(FileEndpoints, AServerStatusIsReadInTheBackgroundAndReported) {
  http_.reply_for("/user/auth", admin("0", "OK", {{"token", "tok-8"}}));
  http_.reply_for("/server/status", admin("0", "OK", {{"status", "RUNNING"}}));
  http_.reply_for("/user/auth/tok-8", admin("0", "OK"));
  expect_accepted(serve("POST", "/servers/5/status", server_body()));
  EXPECT_TRUE(admin_urls_in_the_request().empty()) << "localhost: nothing contacted in the request";
  run_queued();
  // Compares the whole list, so an extra call, a missing sign-out or another order fails.
  EXPECT_EQ(admin_urls(),
            (std::vector<std::string>{
                std::string("https://") + kLocalName + "/fmi/admin/api/v2/user/auth",
                std::string("https://") + kLocalName + "/fmi/admin/api/v2/server/status",
                std::string("https://") + kLocalName + "/fmi/admin/api/v2/user/auth/tok-8"}));
  const auto lines = activity_lines();
  // Guards the subtraction below: with fewer than three lines, size() - 3 would wrap round to a
  // huge index. The last three lines are BEGIN, REPORT and END, however many come before them.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(lines[lines.size() - 3].starts_with(
      "DEBUG BEGIN operation: ServerManager.report_server_status "));
  EXPECT_NE(lines[lines.size() - 3].find("\"record_id\":5"), std::string::npos);
  EXPECT_EQ(lines[lines.size() - 2], "REPORT Server localhost is RUNNING");
  for (const auto& line : lines) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
  // Engine records are written below /layouts/, as in kFilesUrl, so no such URL means that the
  // status was only logged.
  for (const auto& request : record_requests()) {
    EXPECT_EQ(request.url.find("/layouts/"), std::string::npos) << "no engine record written";
  }
  expect_no_secret_on_the_console();
}

}  // namespace
}  // namespace quarn::api
