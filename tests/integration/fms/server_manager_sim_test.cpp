// ServerManager with the real libcurl client: the Admin API of the simulated server, and a
// loopback server in the place of a remote production handler. Requests meant for
// https://{host}/... are rerouted to the loopback ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "fms/server_manager.h"
#include "http/curl_http_client.h"
#include "support/error_text.h"
#include "support/loopback_server.h"
#include "support/rerouting_http_client.h"
#include "support/simulator_service.h"
#include "support/temp_folder.h"

namespace quarn::fms {
namespace {

using Json = nlohmann::ordered_json;

// Checks how the program talks to a remote production server, in two fixtures that use real
// libcurl but send requests for this host name to a loopback port. AdminApiSimTest signs in to the
// simulator's Admin API and compares its request journal and error texts. ProductionClientTest
// plays the production handler itself: its routes store what arrives, and the tests compare that
// with what the client was given. In both, the printed lines are collected too, so the tests can
// check what a user would read.
constexpr const char* kHost = "prod.example.test";
constexpr const char* kLocalHost = "dev.quarn.test";  // the name on this server's certificate
constexpr const char* kPassword = "Adm1n-S3cret";

class AdminApiSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simulator_.control("seed/admin-account", {{"account", "admin"}, {"password", kPassword}});
  }

  // The password is a parameter so that a test can sign in wrongly while account and host stay
  // right.
  ServerFields fields(const std::string& password = kPassword) const {
    return {"admin", password, kHost};
  }
  ConsolePrinter printer() {
    // Copies each line, as the string_view need not outlive the call. The returned function holds
    // this, so it must not be used after the fixture is gone.
    return [this](std::string_view line) { console_.emplace_back(line); };
  }
  // Admin API requests as "METHOD status", in order.
  std::vector<std::string> admin_requests() const {
    std::vector<std::string> requests;
    for (const Json& entry : simulator_.journal("/fmi/admin/")) {
      // A journal entry without a method or status becomes "" or 0 and shows up in the comparison
      // instead of throwing.
      requests.push_back(entry.value("method", "") + " " +
                         std::to_string(entry.value("status", 0)));
    }
    return requests;
  }

  testing::TempFolder folder_;
  testing::SimulatorService simulator_{folder_.path()};
  http::CurlHttpClient curl_;
  // Takes the simulator's port when constructed, so simulator_ and curl_ must be declared before
  // it.
  testing::ReroutingHttpClient client_{curl_, simulator_.port()};
  std::vector<std::string> console_;
};

TEST_F(AdminApiSimTest, ARunningRemoteServerIsCheckedAndItsSessionClosed) {
  const ServerManager manager = connect_server(client_, fields(), printer(), kLocalHost);
  // connect_server has already logged in, read the status and logged out by the time it returns,
  // so the manager holds no open session here.
  EXPECT_EQ(admin_requests(), (std::vector<std::string>{"POST 200", "GET 200", "DELETE 200"}));
  // One entry for each of the three requests: the client asked for the production name, though the
  // traffic went to the simulator.
  EXPECT_EQ(client_.hosts(), std::vector<std::string>(3, kHost));
  // A session of its own reads again and is ended when it goes.
  {
    AdminSession session = manager.admin_session();
    session.sign_in();
    EXPECT_EQ(session.status(), "RUNNING");
  }
  EXPECT_EQ(admin_requests().back(), "DELETE 200");
  for (const std::string& line : console_) {
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
  }
}

TEST_F(AdminApiSimTest, RefusalsCarryTheAdminApisWords) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string password;
    std::string error;
  };
  // The arrange functions only run inside the loop below, after the reset, so what they set wins
  // over the defaults.
  const std::vector<Case> cases = {
      {"wrong password", [] {}, "wrong",
       "212 [Invalid user account and/or password; please try again]"},
      {"stopped server",
       [this] {
         simulator_.control("faults/server", {{"running", false}});
       },
       kPassword, "FileMaker Server Error: Server is not running."},
      {"sessions exhausted",
       [this] {
         // With a cap of 0 the very first login is already one too many.
         simulator_.control("seed/server", {{"admin_session_cap", 0}});
       },
       kPassword, "956 [Maximum number of Admin API sessions exceeded]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one simulator. These three calls undo the earlier case: without them the
    // stopped server or the cap of 0 would carry over and give the next case the wrong error.
    simulator_.control("faults/clear", Json::object());
    simulator_.control("seed/server", {{"admin_session_cap", 5}});
    simulator_.control("faults/server", {{"running", true}});
    c.arrange();
    EXPECT_EQ(testing::error_text(
                  [&] { connect_server(client_, fields(c.password), printer(), kLocalHost); }),
              c.error);
  }
  // The stopped server's session was still closed.
  simulator_.control("faults/clear", Json::object());
  // Read after all cases, so a session left open by any of them would show up here.
  const Json state = simulator_.read("state");
  EXPECT_TRUE(state["sessions"]["admin"].empty()) << state["sessions"]["admin"].dump();
}

// A production handler played by a loopback server: what arrives there is checked.
class ProductionClientTest : public ::testing::Test {
 protected:
  // Registers the routes, then starts the server and returns its port. It runs while the fixture
  // is still being constructed, before the received_ members exist; that works because the
  // handlers touch them only when a request arrives.
  int start_production() {
    // The production host's server answers the Admin API the client checks it with.
    production_.server().Post(
        "/fmi/admin/api/v2/user/auth", [](const httplib::Request&, httplib::Response& response) {
          // The token given here is the last part of the DELETE path below; change both together
          // or the logout finds no route.
          response.set_content(
              R"({"response": {"token": "t-1"}, "messages": [{"code": "0", "text": "OK"}]})",
              "application/json");
        });
    production_.server().Get("/fmi/admin/api/v2/server/status", [](const httplib::Request&,
                                                                   httplib::Response& response) {
      response.set_content(
          R"({"response": {"status": "RUNNING"}, "messages": [{"code": "0", "text": "OK"}]})",
          "application/json");
    });
    production_.server().Delete("/fmi/admin/api/v2/user/auth/t-1", [](const httplib::Request&,
                                                                      httplib::Response& response) {
      response.set_content(R"({"response": {}, "messages": [{"code": "0", "text": "OK"}]})",
                           "application/json");
    });
    production_.server().Post(
        "/quarn/api/v1/prod/migration/m-1/upload",
        [this](const httplib::Request& request, httplib::Response& response) {
          received_api_key_ = request.get_header_value("X-API-KEY");
          // Without a part named "file" the received name and content stay empty, and the upload
          // test fails on its comparisons.
          if (request.has_file("file")) {
            const httplib::MultipartFormData file = request.get_file_value("file");
            received_filename_ = file.filename;
            received_content_ = file.content;
          }
          response.set_content(R"({"message": "received"})", "application/json");
        });
    // The path is a regular expression, so one handler serves all three file actions.
    production_.server().Post(R"(/quarn/api/v1/prod/(open_fmp12|close_fmp12|check_file_status))",
                              [this](const httplib::Request& request, httplib::Response& response) {
                                // Stored before the reply is chosen, so the refused close request
                                // is counted as well.
                                file_requests_.push_back(Json::parse(request.body));
                                if (request.path.ends_with("close_fmp12")) {
                                  response.status = 409;
                                  response.set_content(R"({"error": "File is busy"})",
                                                       "application/json");
                                  return;
                                }
                                response.set_content(R"({"status": "normal"})", "application/json");
                              });
    // A status reply that never ends, sent as fast as the connection takes it.
    production_.server().Get("/quarn/api/v1/prod/migration/m-1/status",
                             [this](const httplib::Request&, httplib::Response& response) {
                               response.set_chunked_content_provider(
                                   "application/json", [this](size_t, httplib::DataSink& sink) {
                                     // One chunk is 1 MiB of spaces, so the body never comes to
                                     // hold a JSON value.
                                     static const std::string chunk(size_t{1} << 20, ' ');
                                     // A backstop: after 1024 chunks (1 GiB) the reply ends, so a
                                     // client that ignores its cap fails the test instead of
                                     // reading forever.
                                     if (streamed_ >= kEndlessReplyBytes) {
                                       sink.done();
                                       return true;
                                     }
                                     // Counted before the write, so a chunk the closed connection
                                     // refuses is included in the total.
                                     streamed_ += chunk.size();
                                     // A false result, once the client has gone, ends the stream.
                                     return sink.write(chunk.data(), chunk.size());
                                   });
                             });
    return production_.start();
  }

  // The ServerManager is a temporary that ends with this statement; the returned client is what
  // the tests go on using. The API key set here is the one the upload route expects to see in
  // X-API-KEY.
  HttpProductionClient production(http::HttpClient& client) {
    ServerFields fields{"admin", kPassword, kHost};
    fields.api_key = "Prod-Key-77";
    return ServerManager(
               client, fields, [this](std::string_view line) { printed_.emplace_back(line); },
               kLocalHost)
        .production();
  }

  static constexpr uint64_t kEndlessReplyBytes = uint64_t{1} << 30;
  // Atomic because the server's thread adds to it while the test reads it. Declared before
  // production_, so it is destroyed after the server.
  std::atomic<uint64_t> streamed_ = 0;
  std::vector<std::string> printed_;

  testing::TempFolder folder_;
  testing::LoopbackServer production_;
  // This initializer is what starts the server. It must stay after production_, which it uses, and
  // before client_, which needs the port.
  int port_ = start_production();
  http::CurlHttpClient curl_;
  testing::ReroutingHttpClient client_{curl_, port_};
  std::string received_api_key_, received_filename_, received_content_;
  std::vector<Json> file_requests_;
};

TEST_F(ProductionClientTest, AnUploadArrivesWholeAsTheFilePart) {
  // Several megabytes of varied bytes, so a lost or repeated chunk would show.
  std::string content(6 << 20, '\0');
  // Bytes begin 0, 247, 238: for i = 1, 7919 >> 5 is 247; for i = 2, 15838 >> 5 is 494, which
  // keeps its low byte, 238.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 5);
  folder_.write("Sales Clone.fmp12", content);

  const Json reply = production(client_).upload("m-1", "Sales Clone.fmp12", folder_.path());
  EXPECT_EQ(reply, Json({{"message", "received"}}));
  EXPECT_EQ(received_api_key_, "Prod-Key-77");
  EXPECT_EQ(received_filename_, "Sales Clone.fmp12");
  // Compared as a boolean so that a mismatch prints the received size and not two strings of 6
  // MiB.
  EXPECT_TRUE(received_content_ == content) << "received " << received_content_.size() << " bytes";
}

TEST_F(ProductionClientTest, FileRequestsCarryTheFileAndTheAdministrator) {
  HttpProductionClient client = production(client_);
  client.open_file("Sales.fmp12", "ear-key");
  EXPECT_EQ(client.file_status("Sales.fmp12"), "normal");
  // The error has to carry the status and the handler's raw body, as that is all the user learns
  // about why the close failed.
  EXPECT_EQ(
      testing::error_text([&] { client.close_file("Sales.fmp12"); }),
      std::string("Error closing Sales.fmp12 on ") + kHost + R"(: 409, {"error": "File is busy"})");
  // Fatal on purpose of the indexing below, which would run past the end if a request were
  // missing.
  ASSERT_EQ(file_requests_.size(), 3u);
  EXPECT_EQ(file_requests_[0], Json({{"file_name", "Sales.fmp12"},
                                     {"username", "admin"},
                                     {"password", kPassword},
                                     {"ear_key", "ear-key"}}));
  EXPECT_EQ(file_requests_[1].value("file_name", ""), "Sales.fmp12");
}

// A production reply is read only up to the client's cap: the step fails, and the
// transfer stops instead of filling the worker's memory.
TEST_F(ProductionClientTest, AnEndlessProductionReplyIsCutOffAtTheCap) {
  try {
    production(client_).status("m-1");
    ADD_FAILURE() << "an endless reply was taken";
  } catch (const http::ReplyTooLarge& e) {  // not a lost connection: the reply came
    // The server's name is appended to the same text that is printed without it, so the two checks
    // differ.
    EXPECT_EQ(std::string(e.what()),
              http::reply_too_large(http::kDefaultMaxReplyBytes) + " from the server " + kHost);
  }
  EXPECT_NE(std::find(printed_.begin(), printed_.end(),
                      "ERROR: " + http::reply_too_large(http::kDefaultMaxReplyBytes)),
            printed_.end());
  // The 64 MiB allowance covers data written to the socket but not yet read by the client when it
  // stopped.
  EXPECT_LT(streamed_.load(), http::kDefaultMaxReplyBytes + (uint64_t{64} << 20));
}

TEST_F(ProductionClientTest, AProductionHostThatIsGoneIsALostConnection) {
  HttpProductionClient client = production(client_);
  // Stopped only after the client is made, so run() is the call that meets the dead port.
  production_.stop();
  EXPECT_EQ(testing::error_text([&] { client.run("m-1", Json::object()); }),
            std::string("Lost connection to the server ") + kHost);
}

}  // namespace
}  // namespace quarn::fms
