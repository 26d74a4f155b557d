// The migration's active lock between real processes, as worker processes meet on it: a
// process holding it (a live supervising thread) keeps the migration from being stalled,
// its death frees it, and of several status requests that find a stalled migration at
// once only one takes it up. Status changes and other writes of the state file from several
// processes at once lose nothing, and of several outcomes only the first is written.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>

#include "integration/core/child_process.h"
#include "migration_protocol/migration_status.h"
#include "prod/migration_create.h"
#include "prod/state_file.h"
#include "support/fake_clock.h"
#include "support/migration_home.h"

namespace quarn::prod {
namespace {

constexpr int kRacers = 4;

// A migration at 51 whose time limit and grace have long passed.
class MigrationLocksProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    create_migration_folder(folder, home.payload(), "filelinux:");
    update_migration_status(folder, LeavingFrom::before_run_or({}), migration_protocol::kMigrating,
                            "running");
    set_migration_start_time(folder, clock);
    clock.advance(std::chrono::hours(3));
  }

  testing::MigrationHome home;
  MigrationFolder folder{home.settings(), testing::kMigrationId, home.files()};
  testing::FakeClock clock;
  ToolRuns tool_runs = [](const MigrationState&) { return true; };  // outlived its thread
};

TEST_F(MigrationLocksProcesses, LiveHolderKeepsTheMigrationFromStallingUntilItIsKilled) {
  testing::Pipe events, orders;
  const pid_t holder = testing::start_child([&] {
    orders.write_end.reset();
    const auto active = ActiveLock::try_take(folder);
    events.send(active ? "l" : "n");
    orders.receive();  // holds the lock until killed
    return 0;
  });
  events.write_end.reset();
  orders.read_end.reset();

  ASSERT_EQ(events.receive(), 'l');
  EXPECT_FALSE(claim_stalled_migration(folder, clock, tool_runs))
      << "its supervising thread still lives";
  EXPECT_FALSE(claim_stalled_migration(folder, clock, tool_runs));

  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  EXPECT_EQ(testing::wait_for_child(holder), -1);
  EXPECT_TRUE(claim_stalled_migration(folder, clock, tool_runs))
      << "the lock died with its process";
}

TEST_F(MigrationLocksProcesses, OnlyOneOfSeveralRacingProcessesClaimsTheRecovery) {
  testing::Pipe start, results, release;
  std::vector<pid_t> racers;
  for (int racer = 0; racer < kRacers; ++racer) {
    racers.push_back(testing::start_child([&] {
      start.write_end.reset();
      release.write_end.reset();
      start.receive();  // all race together, once the test lets go of the pipe
      const auto claimed = claim_stalled_migration(folder, clock, tool_runs);
      results.send(claimed ? "y" : "n");
      release.receive();  // the winner holds on until every racer has tried
      return 0;
    }));
  }
  start.write_end.reset();
  results.write_end.reset();
  release.read_end.reset();

  std::string outcomes;
  for (int racer = 0; racer < kRacers; ++racer) outcomes += results.receive();
  EXPECT_EQ(std::ranges::count(outcomes, 'y'), 1) << outcomes;
  EXPECT_EQ(std::ranges::count(outcomes, 'n'), kRacers - 1) << outcomes;
  release.write_end.reset();
  for (const pid_t racer : racers) EXPECT_EQ(testing::wait_for_child(racer), 0);
  EXPECT_TRUE(claim_stalled_migration(folder, clock, tool_runs))
      << "free again once the winner has ended";
}

// Runs `work(racer)` in kRacers processes that start together; their exit statuses.
std::vector<int> race(const std::function<int(int)>& work) {
  testing::Pipe start;
  std::vector<pid_t> racers;
  for (int racer = 0; racer < kRacers; ++racer) {
    racers.push_back(testing::start_child([&, racer] {
      start.write_end.reset();
      start.receive();
      return work(racer);
    }));
  }
  start.write_end.reset();
  std::vector<int> statuses;
  for (const pid_t racer : racers) statuses.push_back(testing::wait_for_child(racer));
  return statuses;
}

TEST_F(MigrationLocksProcesses, OfSeveralOutcomesWrittenAtOnceOnlyTheFirstStands) {
  // Each racer stands for one writer of an outcome: the kill, the thread's failure, ...
  const std::vector<int> outcomes{migration_protocol::kCanceled, migration_protocol::kUpdateError,
                                  migration_protocol::kMigrationTimeout,
                                  migration_protocol::kUnexpectedError};
  const std::vector<int> applied = race([&](int racer) {
    const auto code = outcomes[static_cast<size_t>(racer)];
    return update_migration_status(folder, LeavingFrom::statuses({migration_protocol::kMigrating}),
                                   code, "outcome")
                   .applied
               ? 1
               : 0;
  });
  EXPECT_EQ(std::ranges::count(applied, 1), 1);
  EXPECT_EQ(std::ranges::count(applied, 0), kRacers - 1);
  const auto winner = std::ranges::find(applied, 1) - applied.begin();
  EXPECT_EQ(read_migration_state(folder).run.status, outcomes[static_cast<size_t>(winner)]);
}

TEST_F(MigrationLocksProcesses, ChangesOfSeveralProcessesAtOnceAreNeverLost) {
  constexpr int kChangesEach = 25;
  const std::vector<int> statuses = race([&](int racer) {
    for (int change = 0; change < kChangesEach; ++change) {
      change_migration_state(folder, [&](RunRecord& run) {
        // Each racer counts in a byte of its own of one number.
        run.back_in_service_at = run.back_in_service_at.value_or(0) + (int64_t{1} << (8 * racer));
      });
    }
    return 0;
  });
  for (const int status : statuses) EXPECT_EQ(status, 0);
  const RunRecord run = read_migration_state(folder).run;
  for (int racer = 0; racer < kRacers; ++racer) {
    EXPECT_EQ((run.back_in_service_at.value_or(0) >> (8 * racer)) & 0xff, kChangesEach) << racer;
  }
  EXPECT_EQ(run.status, migration_protocol::kMigrating) << "the status is carried along";
}

}  // namespace
}  // namespace quarn::prod
