// The post-migration script through the real HTTP client and the simulated server's OData:
// its result decides the status, and a script that does not answer within the time limit
// is a failed script, not a migration left at 52.
#include <gtest/gtest.h>

#include "http/curl_http_client.h"
#include "migration_protocol/migration_status.h"
#include "prod/post_migration.h"
#include "support/fake_migration_services.h"
#include "support/rerouting_http_client.h"
#include "support/simulator_service.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;

// Each test starts with the production file open in the simulator, a script in it that answers
// "1", and a migration folder whose recorded status is still kMigrating.
class PostMigrationScriptSim : public ::testing::Test {
 protected:
  void SetUp() override {
    simulator.control("seed/file",
                      {{"name", "Invoices.fmp12"},
                       {"open", true},
                       {"accounts", {{{"account", "prod"}, {"password", "prod-secret"}}}},
                       {"scripts", {{{"name", "After Migration"}, {"result", "1"}}}}});
    // Must be set before create_migration_folder, which takes the payload as its input. With
    // reverting off, a failed script leaves the new data in production, which the time limit test
    // checks at its end.
    world.payload["migration"]["post_script"]["revert_on_failure"] = false;
    create_migration_folder(world.folder, world.payload, world.home.settings().os.file_type);
    world.move_source();
    world.write_target();
    update_migration_status(world.folder, LeavingFrom::before_run_or({}),
                            migration_protocol::kMigrating, "running");
  }
  // Reads the folder's JSON afresh on each call, so a test sees what post_migration_steps has
  // written there.
  Json state() const { return read_info_from_migration_json(world.folder); }

  // Declaration order matters from here on: the simulator needs the folder's path, the client
  // needs curl and the simulator's port, and services is built from client and world.
  testing::TempFolder sim_folder;
  testing::SimulatorService simulator{sim_folder.path()};
  http::CurlHttpClient curl;
  testing::ReroutingHttpClient client{curl, simulator.port()};
  testing::MigrationWorld world;
  // The one-second limit has to stay below the delay the time limit test injects (3 seconds), or
  // that script would answer in time.
  MigrationServices services{.settings = world.home.settings(),
                             .hosted = world.hosted,
                             .moves = world.moves,
                             .files = world.files,
                             .starter = world.starter,
                             .processes = world.processes,
                             .signal = world.services.signal,
                             .http = client,
                             .resources = world.resources,
                             .clock = world.clock,
                             .times = {.script_time_limit = std::chrono::seconds(1)}};
};

TEST_F(PostMigrationScriptSim, TheScriptsResultDecides) {
  post_migration_steps(services, world.folder);
  EXPECT_EQ(MigrationState(state()).run.status, migration_protocol::kScriptSucceeded)
      << state()["migration"]["status_message"];
  EXPECT_EQ(world.production_content(), "migrated data");
  const Json runs = simulator.read("runs/odata");
  // Stops the test on a wrong count, since the next lines index runs[0]. Exactly one entry also
  // shows that the script was not started twice.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["script"], "After Migration");
  EXPECT_EQ(runs[0]["account"], "prod");
}

TEST_F(PostMigrationScriptSim, AScriptThatDoesNotAnswerInTimeHasFailed) {
  // The delayed reply carries the same "1" that counts as success in the test above, so only the
  // time limit can turn this run into a failure.
  simulator.control("faults/odata", {{"file", "Invoices"},
                                     {"script", "After Migration"},
                                     {"resultParameter", "1"},
                                     {"seconds", 3}});
  post_migration_steps(services, world.folder);
  EXPECT_EQ(MigrationState(state()).run.status, migration_protocol::kScriptFailed);
  const std::string message = state()["migration"]["status_message"];
  // Only the start is compared, as the rest is the error's own text. The script name appears
  // percent-encoded, its space as %20.
  EXPECT_TRUE(
      message.starts_with("Migration has succeded but the post-migration script has "
                          "failed with message: Exception occured when running script "
                          "After%20Migration: "))
      << message;
  EXPECT_EQ(world.production_content(), "migrated data");
}

}  // namespace
}  // namespace quarn::prod
