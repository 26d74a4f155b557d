// The development side's driver of one migration, over a recording production client:
// which calls it makes, and what it decides from the kind and status of a refusal.
#include "dev/remote_migration.h"

#include <gtest/gtest.h>

#include <variant>

#include "core/errors.h"
#include "migration_protocol/migration_status.h"
#include "support/deployment_payload.h"
#include "support/error_text.h"
#include "support/fake_clock.h"
#include "support/recording_activity_log.h"
#include "support/recording_production_client.h"
#include "unit/dev/deployment_fixture.h"

namespace quarn::dev {
namespace {

using Json = nlohmann::ordered_json;
using testing::RecordingProductionClient;

class RemoteMigrationTest : public ::testing::Test {
 protected:
  RemoteMigrationPlan plan() const {
    RemoteMigrationPlan plan{.info = migration_protocol::migration_info_from(payload_),
                             .clone_name = "Invoices_clone.fmp12",
                             .clone_folder = "/opt/Quarn/clones/m",
                             .source_name = "Prod.fmp12",
                             .source_host = "prod.example",
                             .source_record_id = 77,
                             .source_ear_key = std::nullopt};
    plan.info.migration_record_id = 31;
    return plan;
  }
  RemoteMigration migration(fms::ProductionClient& production, ActivityLog& activity) {
    return {plan(),   production,
            records_, activity,
            clock_,   {.pause = std::chrono::seconds(5), .limit = std::chrono::hours(2)}};
  }
  static bool logged(const testing::RecordingActivityLog& activity, const std::string& type,
                     const std::string& details) {
    for (const auto& line : activity.lines()) {
      if (line.type == type && line.details == details) return true;
    }
    return false;
  }
  std::string id() const { return payload_["migration"]["id"].get<std::string>(); }

  Json payload_ = testing::deployment_payload();
  RecordingProductionClient production_;
  testing::RecordingDeploymentRecords records_;
  testing::RecordingActivityLog activity_;
  testing::FakeClock clock_;
};

// A step refused after the close: the migration is canceled and the production file
// checked; whether there was anything to cancel is told by the refusal's status, whatever
// its text says.
TEST_F(RemoteMigrationTest, ACancelAfterAFailureIsJudgedByTheRefusalsStatus) {
  struct Case {
    std::string name;
    Error kill_failure;
    std::string type;
    std::string line;
  };
  const Case cases[] = {
      {"nothing to cancel", Error::refused_by_peer("Migration not found", 404), "INFO",
       "No migration to cancel on target server"},
      {"refused otherwise", Error::refused_by_peer("404 : Not found", 500), "WARNING",
       "Could not cancel migration on target server : 404 : Not found"},
      {"no reply", Error("404 : Lost connection to the server prod.example"), "WARNING",
       "Could not cancel migration on target server : 404 : Lost connection to the server "
       "prod.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingProductionClient production;
    testing::RecordingActivityLog activity;
    production.script("move_source", Error::refused_by_peer("409 : busy", 409));
    production.script("kill", c.kill_failure);
    RemoteMigration remote = migration(production, activity);
    EXPECT_EQ(testing::error_text([&] { remote.run_to_end(); }), "409 : busy");
    EXPECT_TRUE(logged(activity, c.type, c.line));
    const std::vector<std::string> expected = {
        "create " + id(),       "upload " + id() + " /opt/Quarn/clones/m/Invoices_clone.fmp12",
        "close_source " + id(), "move_source " + id(),
        "kill " + id(),         "file_status Prod.fmp12",
        "status " + id()};
    EXPECT_EQ(production.calls(), expected);
    EXPECT_TRUE(logged(activity, "REPORT", "Production file Prod.fmp12 on prod.example is open"));
  }
}

// The status reply's times reach the deployment's downtime, and the killed code ends the
// deployment as canceled.
TEST_F(RemoteMigrationTest, AKilledMigrationEndsCanceledWithItsServiceTimes) {
  production_.script("status", fms::StatusReply{migration_protocol::kMigrating, 1000, {}});
  production_.script("status", fms::StatusReply{migration_protocol::kCanceled, 1000, 1012});
  RemoteMigration remote = migration(production_, activity_);
  try {
    remote.run_to_end();
    FAIL() << "a killed migration must end the deployment";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Migration killed by user");
    EXPECT_EQ(e.kind(), ErrorKind::kCanceled);
  }
  EXPECT_EQ(remote.last_status(), migration_protocol::kCanceled);
  EXPECT_EQ(remote.service_times().out_of_service_at, 1000);
  EXPECT_EQ(remote.service_times().back_in_service_at, 1012);
  EXPECT_EQ(std::ranges::count(production_.calls(), "run " + id()), 1);
  EXPECT_EQ(std::ranges::count(production_.calls(), "kill " + id()), 0);
}

// A read that fails with our own error is tried again at the next poll; a fault that is
// not ours (here the wrong alternative of a variant) is no peer's failure: it ends the
// migration's driving at once and is never retried.
TEST_F(RemoteMigrationTest, AFaultThatIsNotOursIsNeverRetried) {
  production_.script("status", Error("Lost connection to the server prod.example"));
  production_.script("status",
                     std::make_exception_ptr(std::bad_variant_access()));  // then repeats
  RemoteMigration remote = migration(production_, activity_);
  EXPECT_THROW(remote.run_to_end(), std::bad_variant_access);
  EXPECT_EQ(std::ranges::count(production_.calls(), "status " + id()), 2)
      << "one retry after the lost connection, none after the fault";
  EXPECT_TRUE(logged(activity_, "WARNING",
                     "Could not check migration status on target server : Lost connection to "
                     "the server prod.example"));
}

}  // namespace
}  // namespace quarn::dev
