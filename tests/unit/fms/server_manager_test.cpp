#include "fms/server_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/errors.h"
#include "support/error_text.h"
#include "support/fake_http_client.h"

namespace quarn::fms {
namespace {

using Json = nlohmann::ordered_json;
using testing::FakeHttpClient;

// The name this server's certificate is made out to.
constexpr const char* kLocalHost = "dev.quarn.test";

http::HttpResponse admin(int status, const std::string& code, const std::string& text,
                         Json response = Json::object()) {
  return {status,
          Json{{"response", std::move(response)}, {"messages", {{{"code", code}, {"text", text}}}}}
              .dump()};
}

class ServerManagerTest : public ::testing::Test {
 protected:
  ServerFields remote(const std::string& url = "prod.quarn.test") {
    return {"admin", "s3cret-pw", url, 4, std::nullopt, std::nullopt, "api-k3y"};
  }
  ConsolePrinter printer() {
    return [this](std::string_view line) { lines_ += std::string(line) + "\n"; };
  }
  void expect_no_secrets() {
    for (const char* secret : {"s3cret-pw", "api-k3y", "tok-77"}) {
      EXPECT_EQ(lines_.find(secret), std::string::npos) << secret << " in:\n" << lines_;
    }
  }

  FakeHttpClient client_;
  std::string lines_;
};

TEST_F(ServerManagerTest, LocalhostContactsNothing) {
  const ServerManager local(client_, remote("localhost"), printer(), kLocalHost);
  EXPECT_TRUE(local.is_local());
  EXPECT_TRUE(client_.requests().empty());
}

TEST_F(ServerManagerTest, ARemoteServerIsLoggedIntoCheckedAndLoggedOut) {
  for (const char* url : {"prod.quarn.test", "127.0.0.1", "localhost:8443"}) {
    FakeHttpClient client;
    client.reply_for("/user/auth", admin(200, "0", "OK", {{"token", "tok-77"}}));
    client.reply_for("/server/status", admin(200, "0", "OK", {{"status", "RUNNING"}}));
    client.reply_for("/user/auth/tok-77", admin(200, "0", "OK"));
    const ServerManager manager = connect_server(client, remote(url), printer(), kLocalHost);
    EXPECT_EQ(manager.fields().token, "tok-77") << "kept for the operation's values";
    const auto requests = client.requests();
    ASSERT_EQ(requests.size(), 3u) << url;
    EXPECT_EQ(requests[0].method, http::Method::kPost);
    EXPECT_EQ(requests[0].url, std::string("https://") + url + "/fmi/admin/api/v2/user/auth");
    EXPECT_EQ(requests[0].headers.at("Authorization"), "Basic YWRtaW46czNjcmV0LXB3");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(requests[0].body));
    EXPECT_EQ(requests[1].headers.at("Authorization"), "Bearer tok-77");
    EXPECT_EQ(requests[2].method, http::Method::kDelete);
    EXPECT_EQ(requests[2].url,
              std::string("https://") + url + "/fmi/admin/api/v2/user/auth/tok-77");
  }
  expect_no_secrets();
}

TEST_F(ServerManagerTest, ConstructionFailures) {
  struct Case {
    http::HttpResponse login;
    std::optional<http::HttpResponse> status;
    std::string expected;
    size_t requests;
  };
  const Case cases[] = {
      {admin(200, "0", "OK", {{"token", "tok-77"}}), admin(200, "0", "OK", {{"status", "STOPPED"}}),
       "FileMaker Server Error: Server is not running.", 3},
      {admin(200, "956", "Maximum number of Admin API sessions exceeded"), std::nullopt,
       "956 [Maximum number of Admin API sessions exceeded]", 1},
      {admin(401, "0", "Unauthorized"), std::nullopt, "401 [Unauthorized]", 1},
      {{502, "<html>bad gateway</html>"}, std::nullopt, "Reply is not JSON", 1},
      {admin(200, "0", "OK", {{"token", "tok-77"}}), admin(500, "212", "Session expired"),
       "Session expired", 3},
  };
  for (const Case& c : cases) {
    FakeHttpClient client;
    client.reply_for("/user/auth", c.login);
    if (c.status) client.reply_for("/server/status", *c.status);
    if (c.requests == 3) client.reply_for("/user/auth/tok-77", admin(200, "0", "OK"));
    lines_.clear();
    EXPECT_EQ(testing::error_text([&] { connect_server(client, remote(), printer(), kLocalHost); }),
              c.expected);
    EXPECT_EQ(client.requests().size(), c.requests)
        << c.expected << ": the session is closed when one was opened";
    if (c.requests == 3) {
      EXPECT_EQ(client.requests().back().method, http::Method::kDelete) << c.expected;
    }
    EXPECT_NE(lines_.find("ERROR: "), std::string::npos) << c.expected << " was not printed";
    expect_no_secrets();
  }
}

TEST_F(ServerManagerTest, ARefusedLoginGivesUpTheEarlierToken) {
  AdminSession session =
      ServerManager(client_, remote("localhost"), printer(), kLocalHost).admin_session();
  client_.reply_for("/user/auth", admin(200, "0", "OK", {{"token", "tok-77"}}));
  session.sign_in();
  EXPECT_EQ(session.token(), "tok-77");
  client_.reply_for("/user/auth",
                    admin(400, "956", "Maximum number of Admin API sessions exceeded"));
  EXPECT_EQ(testing::error_text([&] { session.sign_in(); }),
            "956 [Maximum number of Admin API sessions exceeded]");
  EXPECT_EQ(session.token(), std::nullopt);
  const size_t sent = client_.requests().size();
  session.sign_out();
  EXPECT_EQ(client_.requests().size(), sent) << "no session is left to close";
}

// Building a server or a session contacts nothing; a session signed in to is ended at the
// server exactly once, when its last owner goes, or when it is signed out.
TEST_F(ServerManagerTest, AnAdminSessionEndsWithItsObject) {
  const ServerManager server(client_, remote(), printer(), kLocalHost);
  for (int session = 0; session < 2; ++session) {
    client_.reply_for("/user/auth", admin(200, "0", "OK", {{"token", "tok-77"}}));
    client_.reply_for("/user/auth/tok-77", admin(200, "0", "OK"));
  }
  const auto deletes = [&] {
    return std::ranges::count_if(client_.requests(), [](const http::HttpRequest& request) {
      return request.method == http::Method::kDelete;
    });
  };
  {
    AdminSession first = server.admin_session();
    EXPECT_TRUE(client_.requests().empty()) << "nothing is contacted before the sign-in";
    first.sign_in();
    std::optional<AdminSession> moved(std::move(first));
    // NOLINTNEXTLINE(bugprone-use-after-move): what the move leaves behind is the point
    EXPECT_EQ(first.token(), std::nullopt) << "the session went with the move";
    moved.reset();
    EXPECT_EQ(deletes(), 1);
  }
  EXPECT_EQ(deletes(), 1) << "the moved-from session has nothing to end";
  {
    AdminSession second = server.admin_session();
    second.sign_in();
    second.sign_out();
  }
  EXPECT_EQ(deletes(), 2) << "signed out once, not again when it goes";
  EXPECT_EQ(client_.requests().back().url,
            "https://prod.quarn.test/fmi/admin/api/v2/user/auth/tok-77");
}

TEST_F(ServerManagerTest, EveryFailureIsPrintedWithoutSecrets) {
  HttpProductionClient production =
      ServerManager(client_, remote("localhost"), printer(), kLocalHost).production();
  // Replies that echo the secrets back must not carry them onto the console.
  const std::string echo = "s3cret-pw api-k3y ear-k3y";
  client_.reply_for("migration/m1/create", {500, echo});
  client_.reply_for("migration/m1/status", {404, echo});
  client_.reply_for("upload", {500, "{}"});
  client_.reply_for("open_fmp12", {500, echo});
  client_.reply_for("close_fmp12", {500, echo});
  client_.reply_for("check_file_status", {500, echo});
  const std::vector<std::pair<std::string, std::function<void()>>> failures = {
      {"post", [&] { production.create("m1", Json::object()); }},
      {"get", [&] { production.status("m1"); }},
      {"upload", [&] { production.upload("m1", "A.fmp12", "/x"); }},
      {"open", [&] { production.open_file("A.fmp12", "ear-k3y"); }},
      {"close", [&] { production.close_file("A.fmp12"); }},
      {"status", [&] { production.file_status("A.fmp12"); }},
  };
  for (const auto& [name, failure] : failures) {
    lines_.clear();
    EXPECT_NE(testing::error_text(failure), "no error") << name;
    EXPECT_NE(lines_.find("ERROR: "), std::string::npos) << name << " printed nothing";
    if (name == "open") {
      EXPECT_EQ(lines_.find("ear-k3y"), std::string::npos) << lines_;
    }
    expect_no_secrets();
  }
}

// A short password masks only what the server said, never the line's own words: "log in"
// stays, while the refusal that quotes the password hides it, as does a payload secret.
TEST_F(ServerManagerTest, OnlyTheQuotedReplyIsMasked) {
  client_.reply_for("/user/auth", {401, R"({"messages": [{"code": "212", "text": "in or at?"}]})"});
  ServerFields fields = remote();
  fields.admin_password = "in";
  EXPECT_NE(
      testing::error_text([&] { connect_server(client_, fields, printer(), kLocalHost, {"at"}); }),
      "no error");
  EXPECT_NE(lines_.find("ERROR: Could not log in to the Admin API of prod.quarn.test: "),
            std::string::npos)
      << lines_;
  EXPECT_NE(lines_.find("********* or *********?"), std::string::npos) << lines_;
}

TEST_F(ServerManagerTest, MigrationSteps) {
  HttpProductionClient production =
      ServerManager(client_, remote("localhost"), printer(), kLocalHost).production();
  const Json payload = {{"migration", {{"id", "m1"}}}};

  client_.reply_for("migration/m1/create", {201, R"({"message": "created"})"});
  EXPECT_EQ(production.create("m1", payload), Json({{"message", "created"}}));
  const auto request = client_.requests().back();
  EXPECT_EQ(request.url, "https://dev.quarn.test/quarn/api/v1/prod/migration/m1/create");
  EXPECT_EQ(request.headers.at("X-API-KEY"), "api-k3y");
  EXPECT_EQ(testing::json_body(request), payload);

  client_.reply_for("migration/m1/run", {200, ""});
  production.run("m1", payload);  // accepted: its empty body is not read
  EXPECT_EQ(client_.requests().back().url,
            "https://dev.quarn.test/quarn/api/v1/prod/migration/m1/run");

  client_.reply_for("migration/m1/close_source", {409, "busy"});
  EXPECT_EQ(testing::error_text([&] { production.close_source("m1", payload); }), "409 : busy");
  client_.fail_for("migration/m1/move_source", "Couldn't connect to server");
  EXPECT_EQ(testing::error_text([&] { production.move_source("m1", payload); }),
            "Lost connection to the server localhost");

  client_.reply_for("migration/m1/status",
                    {200, R"({"migration": {"status": 3, "out_of_service_at": 1700000000}})"});
  const StatusReply status = production.status("m1");
  EXPECT_EQ(status.status, 3);
  EXPECT_EQ(status.out_of_service_at, 1700000000);
  EXPECT_EQ(status.back_in_service_at, std::nullopt);
  client_.reply_for("migration/m1/status", {404, "{}"});
  EXPECT_EQ(testing::error_text([&] { production.status("m1"); }), "Could not fetch migration log");

  client_.reply_for("migration/m1/rehearsal", {200, R"({"rehearsal": {"state": "running"}})"});
  EXPECT_EQ(production.rehearsal("m1")["rehearsal"]["state"], "running");
  client_.reply_for("migration/m1/kill", {200, R"({"message": "killed"})"});
  EXPECT_EQ(production.kill("m1"), Json({{"message", "killed"}}));
  EXPECT_EQ(testing::json_body(client_.requests().back()), Json::object());
}

// Callers decide by a failure's kind, never by its text: each refusal says what the peer
// answered, and a lost connection is no refusal.
// A reply over the cap did come: it is no lost connection, and what the user reads says
// what happened and where, whichever step met it.
TEST_F(ServerManagerTest, AReplyPastTheCapSaysSoInsteadOfALostConnection) {
  HttpProductionClient production =
      ServerManager(client_, remote("localhost"), printer(), kLocalHost).production();
  const std::string oversized(http::kDefaultMaxReplyBytes + 1, 'x');
  client_.reply_for("migration/m1/create", {201, oversized});
  client_.reply_for("migration/m1/status", {200, oversized});
  const std::function<void()> calls[] = {
      [&] { production.create("m1", Json::object()); },
      [&] { production.status("m1"); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "an oversized reply was taken";
    } catch (const http::ReplyTooLarge& e) {
      EXPECT_EQ(std::string(e.what()),
                http::reply_too_large(http::kDefaultMaxReplyBytes) + " from the server localhost");
    }
  }
  EXPECT_EQ(lines_.find("Lost connection"), std::string::npos) << lines_;
}

TEST_F(ServerManagerTest, RefusalsCarryThePeersStatusAndCode) {
  const ServerManager manager(client_, remote("localhost"), printer(), kLocalHost);
  AdminSession session = manager.admin_session();
  HttpProductionClient production = manager.production();
  struct Case {
    std::string name;
    std::function<void()> call;
    ErrorKind kind;
    int http_status;
    std::string peer_code;
  };
  client_.reply_for("/user/auth",
                    admin(400, "956", "Maximum number of Admin API sessions exceeded"));
  client_.reply_for("/server/status", admin(500, "212", "Session expired"));
  client_.reply_for("migration/m1/kill", {404, R"({"message": "Migration not found"})"});
  client_.reply_for("migration/m1/status", {503, "{}"});
  client_.reply_for("close_fmp12", {500, "{}"});
  client_.fail_for("migration/m1/move_source", "Couldn't connect to server");
  const Case cases[] = {
      {"login", [&] { session.sign_in(); }, ErrorKind::kPeerRefused, 400, "956"},
      {"status", [&] { session.status(); }, ErrorKind::kPeerRefused, 500, "212"},
      {"step", [&] { production.kill("m1"); }, ErrorKind::kPeerRefused, 404, ""},
      {"read", [&] { production.status("m1"); }, ErrorKind::kPeerRefused, 503, ""},
      {"file", [&] { manager.perform_close_remote("A.fmp12"); }, ErrorKind::kPeerRefused, 500, ""},
      {"lost connection", [&] { production.move_source("m1", Json::object()); }, ErrorKind::kLocal,
       0, ""},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << " did not fail";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
      EXPECT_EQ(e.http_status(), c.http_status) << c.name;
      EXPECT_EQ(e.peer_code(), c.peer_code) << c.name;
    }
  }
}

TEST_F(ServerManagerTest, UploadStreamsTheFileAsTheFormPartFile) {
  HttpProductionClient production =
      ServerManager(client_, remote("localhost"), printer(), kLocalHost).production();
  client_.reply_for("upload", {200, R"({"message": "uploaded"})"});
  EXPECT_EQ(production.upload("m1", "A_clone.fmp12", "/opt/Quarn/clones/m1"),
            Json({{"message", "uploaded"}}));
  EXPECT_EQ(client_.requests().back().url,
            "https://dev.quarn.test/quarn/api/v1/prod/migration/m1/upload");
  const auto request = client_.requests().back();
  const auto& form = std::get<http::MultipartForm>(request.body);
  ASSERT_EQ(form.files.size(), 1u);
  EXPECT_EQ(form.files[0].name, "file");
  EXPECT_EQ(form.files[0].filename, "A_clone.fmp12");
  EXPECT_EQ(form.files[0].file, "/opt/Quarn/clones/m1/A_clone.fmp12");
  EXPECT_EQ(form.files[0].content_type, "application/octet-stream");
  EXPECT_EQ(request.headers, (http::Headers{{"X-API-KEY", "api-k3y"}}));

  client_.reply_for("upload", {500, R"({"error": "disk full"})"});
  EXPECT_EQ(testing::error_text([&] { production.upload("m1", "A.fmp12", "/x"); }), "500");
}

TEST_F(ServerManagerTest, RemoteFileRequests) {
  ServerManager manager(client_, remote("localhost"), printer(), kLocalHost);
  client_.reply_for("open_fmp12", {200, "{}"});
  manager.perform_open_remote("A.fmp12", std::nullopt);
  EXPECT_EQ(testing::json_body(client_.requests().back()), Json({{"file_name", "A.fmp12"},
                                                                 {"username", "admin"},
                                                                 {"password", "s3cret-pw"},
                                                                 {"ear_key", nullptr}}));
  EXPECT_EQ(client_.requests().back().headers.at("Content-Type"), "application/json");

  client_.reply_for("close_fmp12", {400, R"({"message": "no"})"});
  EXPECT_EQ(testing::error_text([&] { manager.perform_close_remote("A.fmp12"); }),
            R"(Error closing A.fmp12 on localhost: 400, {"message": "no"})");
  client_.reply_for("open_fmp12", {500, "x"});
  EXPECT_EQ(testing::error_text([&] { manager.perform_open_remote("A.fmp12", "ear"); }),
            "Error opening A.fmp12 on localhost: 500, x");
  EXPECT_EQ(testing::json_body(client_.requests().back())["ear_key"], "ear");

  client_.reply_for("check_file_status", {200, R"({"status": "normal"})"});
  EXPECT_EQ(manager.perform_check_file_status("A.fmp12"), "normal");
  client_.reply_for("check_file_status", {200, R"({"message": "busy"})"});
  EXPECT_EQ(manager.perform_check_file_status("A.fmp12"), std::nullopt);
  client_.reply_for("check_file_status", {401, R"({"message": "Unauthorized"})"});
  EXPECT_EQ(testing::error_text([&] { manager.perform_check_file_status("A.fmp12"); }),
            R"(Error checking status of A.fmp12 on localhost: 401, {"message": "Unauthorized"})");
}

}  // namespace
}  // namespace quarn::fms
