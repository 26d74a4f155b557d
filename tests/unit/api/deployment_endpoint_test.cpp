// The deployment endpoint through the development route table: what a deployment body
// must carry before anything outside is asked, what only the queued work reads, and the
// body as the console shows it.
#include "api/deployment_endpoint.h"

#include <gtest/gtest.h>

#include "support/deployment_payload.h"
#include "unit/api/development_endpoint_fixture.h"

namespace quarn::api {
namespace {

using testing::changed;

using Json = nlohmann::ordered_json;

// Sends deployment bodies through the route table while the queue's one thread is held, so a test
// sees what the request alone did. Bodies start from deployment_body() and are mostly altered one
// member at a time with changed(). A refused body must answer 400 with its exact error; an
// accepted one answers 200 and leaves work waiting, which withdrawn_work() cancels.
constexpr const char* kUpdate = "/projects/9/deployments/5/update";

Json deployment_body() { return testing::deployment_payload(); }

class DeploymentEndpoint : public testing::DevelopmentEndpointTest {
 protected:
  // The held work must be queued before a test sends anything, or an accepted deployment could
  // start to run.
  DeploymentEndpoint() { hold_queue(); }
};

// Each refusal comes before any step: no engine session, nothing queued.
TEST_F(DeploymentEndpoint, ARequestIsRefusedBeforeAnythingOutsideIsAsked) {
  struct Case {
    std::vector<std::string> member;
    std::optional<Json> value;  // nothing: the member is left out
    std::string error;
  };
  const std::string host_refusal =
      " must be a host name or address with an optional port (host[:port])";
  // The bare nullptr becomes a JSON null that stays in the body, while std::nullopt takes the
  // member out.
  const std::vector<Case> cases = {
      {{"dev"}, std::nullopt, "'dev'"},
      {{"operation"}, std::nullopt, "'operation'"},
      {{"dev", "file", "ear_key"}, std::nullopt, "'ear_key'"},
      {{"dev", "file", "name"}, "../x.fmp12", "dev.file.name must not contain \"/\" or \"\\\""},
      {{"dev", "file", "name"},
       nullptr,
       "Operation 'UPDATE_FILE' requires missing attribute(s): file_name"},
      {{"dev", "server", "url"}, "https://dev.example", "dev.server.url" + host_refusal},
      {{"prod", "server", "url"}, "prod.example/x", "prod.server.url" + host_refusal},
      {{"migration", "id"}, "../../tmp", "migration.id must be a UUID"},
      {{"migration", "id"}, 7, "migration.id must be a text"},
      {{"log_refs", "user_id"},
       std::nullopt,
       "Invalid json payload: Missing required logger fields."},
  };
  for (const Case& c : cases) {
    const Reply reply = call("POST", kUpdate, changed(deployment_body(), c.member, c.value).dump());
    EXPECT_EQ(reply.status, 400) << c.error;
    EXPECT_EQ(reply.body, (Json{{"error", c.error}}));
    // The console is not cleared between cases, so only its last line is sure to belong to this
    // one.
    EXPECT_EQ(console_lines().back(), "DEBUG: Error: " + c.error);
  }
  // A server that carries admin_username where admin_account belongs.
  Json renamed = deployment_body();
  renamed["dev"]["server"].erase("admin_account");
  renamed["dev"]["server"]["admin_username"] = "dev-admin";
  EXPECT_EQ(call("POST", kUpdate, renamed.dump()).body, (Json{{"error", "'admin_account'"}}));
}

TEST_F(DeploymentEndpoint, WhatOnlyTheWorkReadsMayBeMissing) {
  // `dev` is not in this list because the request itself reads it, as the refusals above show.
  for (const std::string member : {"prod", "migration"}) {
    const Reply reply =
        call("POST", kUpdate, changed(deployment_body(), {member}, std::nullopt).dump());
    EXPECT_EQ(reply.status, 200) << member << reply.body.dump();
    // Work left in the queue would run once the fixture's destructor lets the thread go.
    withdrawn_work(reply);
  }
  const Reply empty_key =
      call("POST", kUpdate, changed(deployment_body(), {"dev", "file", "ear_key"}, "").dump());
  EXPECT_EQ(empty_key.status, 200);
  withdrawn_work(empty_key);
}

TEST_F(DeploymentEndpoint, TheBodyIsPrintedWithEverySecretMaskedAndTheWorkQueued) {
  const Reply reply = call("POST", kUpdate, deployment_body().dump());
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body["message"], "Operation initiated.");
  const auto lines = console_lines();
  // Stops the test here if a line is missing, since the next checks index the first two.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "DEBUG: Attempting to update 5 in project 9");
  ASSERT_TRUE(lines[1].starts_with("DEBUG: Request body: "));
  const Json printed = Json::parse(lines[1].substr(std::string("DEBUG: Request body: ").size()));
  EXPECT_EQ(printed["prod"]["server"]["api_key"], "*********");
  EXPECT_EQ(printed["dev"]["file"]["ear_key"], "*********");
  EXPECT_EQ(printed["prod"]["file"]["name"], "Prod.fmp12");
  for (const auto& line : lines) {
    for (const char* secret : testing::kDeploymentSecrets) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  // The END line names the operation although it was cancelled before it ran, which shows what the
  // endpoint had queued.
  EXPECT_TRUE(
      withdrawn_work(reply).starts_with("DEBUG END operation: ModuleManager.deploy_and_update "));
}

}  // namespace
}  // namespace quarn::api
