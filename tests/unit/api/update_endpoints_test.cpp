// The self-update endpoints as the development role serves them: the body's checks, the
// trimmed credentials, and the status of an update started through them.
#include "api/update_endpoints.h"

#include <gtest/gtest.h>

#include "api/development_routes.h"
#include "http/server_bindings.h"
#include "ops/operation_manager.h"
#include "support/router_call.h"
#include "unit/update/update_world.h"

namespace quarn::api {
namespace {

using Json = nlohmann::ordered_json;
using testing::kInstallerScript;
using testing::kUnixInstallerUrl;

// UpdateWorld is a base class, so its folder, starter and services exist before the members below
// are initialised from them.
class UpdateEndpointsTest : public ::testing::Test, protected testing::UpdateWorld {
 protected:
  UpdateEndpointsTest() {
    starter_.script_any({});
    router_.mount(kDevelopmentPrefix, development_routes(services_));
  }

  using Reply = testing::RouterReply;
  // The body defaults to empty for the status calls, and the content type is JSON either way.
  Reply call(const std::string& method, const std::string& path, const std::string& body = "") {
    return testing::call_router(router_, method, std::string(kDevelopmentPrefix) + path, body,
                                "application/json");
  }

  ops::OperationManager operations_{1};
  ops::OperationJournal journal_{folder_.path() / "operations"};
  // Takes over the common services of the update world and adds this fixture's queue and journal,
  // which therefore have to be declared above it.
  DevelopmentServices services_{services().common, operations_, journal_, starter_};
  http::Router router_;
};

// Blank text, a number and null count as absent credentials and get the same message. A body that
// is no object is answered under "error" instead of "message".
TEST_F(UpdateEndpointsTest, ABodyWithoutBothCredentialsIsRefusedBeforeAnyCheck) {
  const Json required = {{"message", "Username and password for fmsadmin required"}};
  const std::pair<std::string, Json> cases[] = {
      {"{}", required},
      {R"({"username": "admin"})", required},
      {R"({"password": "pw"})", required},
      {R"({"username": "  ", "password": "pw"})", required},
      {R"({"username": 7, "password": "pw"})", required},
      {R"({"username": "admin", "password": null})", required},
      {"[1]", {{"error", "The request body must be a JSON object"}}},
  };
  for (const auto& [body, expected] : cases) {
    const Reply reply = call("POST", "/update", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.body, expected) << body;
  }
  const Reply not_json = call("POST", "/update", "{username");
  EXPECT_EQ(not_json.status, 400);
  EXPECT_TRUE(not_json.body["error"].get<std::string>().starts_with("Invalid JSON body"));
  // Checked once at the end for all bodies above: not one of them led to a command being run.
  EXPECT_TRUE(runner_.runs().empty());
}

TEST_F(UpdateEndpointsTest, ChecksAndPassesTheTrimmedCredentials) {
  credentials("admin", "s3 cret", true);
  publish_signed(kUnixInstallerUrl, kInstallerScript);

  // In the raw string \t and \n reach the parser as JSON escapes and become a real tab and line
  // break. Trimming turns "\ts3 cret \n" into "s3 cret" and keeps the blank inside, which is the
  // form scripted above.
  const Reply reply =
      call("POST", "/update", R"({"username": " admin ", "password": "\ts3 cret \n"})");

  ASSERT_EQ(reply.status, 202) << reply.body.dump();
  const auto starts = starter_.starts();
  ASSERT_EQ(starts.size(), 1u);
  // The credentials are the last two arguments of the started command, in this order.
  EXPECT_EQ(std::vector<std::string>(starts[0].command.end() - 2, starts[0].command.end()),
            (std::vector<std::string>{"admin", "s3 cret"}));
}

TEST_F(UpdateEndpointsTest, ReportsTheStatusOfAnUpdateItStarted) {
  credentials("admin", "pw", true);
  publish_signed(kUnixInstallerUrl, kInstallerScript);
  const std::string id =
      call("POST", "/update", R"({"username": "admin", "password": "pw"})").body["id"];
  // The id is known already, but the status is 404 until the update's folder has a log.
  EXPECT_EQ(call("GET", "/update/" + id + "/status").status, 404);  // no log yet
  // The colour sequences around the text have to be gone from the reply, which shows just "step
  // 1".
  folder_.write(std::filesystem::path("home/updates") / id / "update.log", "\x1b[33mstep 1\x1b[0m");
  folder_.write(std::filesystem::path("home/updates") / id / "update.json", R"({"done": false})");

  const Reply reply = call("GET", "/update/" + id + "/status");

  EXPECT_EQ(reply.status, 200);
  // The reply joins the content of update.json with the log text in one object.
  EXPECT_EQ(reply.body, (Json{{"done", false}, {"log", "step 1"}}));
  EXPECT_EQ(call("GET", "/update/abc/status").body, (Json{{"error", "Invalid update_id format"}}));
}

}  // namespace
}  // namespace quarn::api
