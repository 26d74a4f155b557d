// Taking up a stalled migration: finished from the log, from wherever the lost thread got
// to, or reverted with the partial target deleted once a leftover tool is stopped.
#include "prod/recovery.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "migration_protocol/migration_status.h"
#include "prod/state_file.h"
#include "support/fake_migration_services.h"

namespace quarn::prod {
namespace {

// Recovery takes a log ending like this as the tool's success. With no log, or one that stops at
// "Migrating...", the tests below expect a revert instead.
constexpr const char* kSucceededLog = "Begin\n== Summary ==\nEnd: done\n";

class StalledMigrationRecovery : public ::testing::Test {
 protected:
  // Leaves what a lost supervising thread leaves: the previous file moved into the migration
  // folder, status kMigrating, a start time, and nobody holding the active lock. The payload is
  // edited before create_migration_folder because that call is given it to set up the folder; an
  // edit afterwards would come too late.
  void SetUp() override {
    world.payload["migration"]["post_script"]["enabled"] = false;
    create_migration_folder(world.folder, world.payload, world.home.settings().os.file_type);
    world.move_source();
    update_migration_status(world.folder, LeavingFrom::before_run_or({}),
                            migration_protocol::kMigrating, "running");
    // The time limit is counted from this moment, so stall() and the tests that advance the clock
    // measure from here.
    set_migration_start_time(world.folder, world.clock);
  }
  // The lost thread's tool, recorded and still running.
  void leftover_tool() {
    // Pid 99 and start time 5 stand both in the record and in the process table, so the record
    // points at a process that exists. A test that needs the tool gone empties the table or never
    // calls this.
    change_migration_state(world.folder, [&](RunRecord& run) { run.tool_started(99, 5); });
    world.processes.processes[99] = {
        .pid = 99,
        .uid = world.services.service_uid,
        .start_time = 5,
        .arguments = {"FMDataMigration", "-src_path", world.folder.source_copy("Invoices.fmp12")}};
  }
  // 1800 seconds of allowed run time plus 120 of grace plus one: 1921 seconds is the first whole
  // second at which a migration counts as stalled even if its tool still runs.
  void stall() { world.clock.advance(std::chrono::minutes(30) + std::chrono::seconds(121)); }
  // Reads the file again at each call, so the tests see what recovery stored. It is empty for a
  // migration that has not been run.
  std::optional<int> status() const { return read_migration_state(world.folder).run.status; }

  testing::MigrationWorld world;
};

// The tool must be running here: with the lock free and no tool, the migration would be taken up
// without regard to the clock.
TEST_F(StalledMigrationRecovery, NotTakenUpBeforeItIsStalled) {
  leftover_tool();
  // 1920 seconds, the last moment that still belongs to the grace; one second more and stall()
  // would have been reached.
  world.clock.advance(std::chrono::minutes(30) + std::chrono::seconds(120));
  EXPECT_FALSE(recover_stalled_migration(world.services, world.folder));
  EXPECT_EQ(status(), migration_protocol::kMigrating);
}

// The worker that ran the supervising thread died: its tool, if still running, keeps its
// time; once it is gone too, the next status request takes the migration up at once.
TEST_F(StalledMigrationRecovery, AToolGoneWithItsThreadIsTakenUpAtOnce) {
  leftover_tool();
  world.write_target();
  // The log already tells of success while the process still runs, so the refusal below shows that
  // a finished log alone does not let recovery start.
  world.home.folder().write(world.folder.log_file(), kSucceededLog);
  EXPECT_FALSE(recover_stalled_migration(world.services, world.folder));
  EXPECT_TRUE(world.processes.signals.empty()) << "a running tool keeps its time";
  EXPECT_EQ(status(), migration_protocol::kMigrating);
  // The clock has not moved since SetUp, so only the tool's disappearance can explain why the next
  // call succeeds.
  world.processes.processes.clear();
  EXPECT_TRUE(recover_stalled_migration(world.services, world.folder));
  EXPECT_EQ(status(), migration_protocol::kSucceeded);
  EXPECT_EQ(world.production_content(), "migrated data");
  EXPECT_FALSE(recover_stalled_migration(world.services, world.folder)) << "taken up once";
}

// The time is over and no tool runs, so the held lock is the one thing that can keep recovery
// away.
TEST_F(StalledMigrationRecovery, NeverBesideAHolderOfTheActiveLock) {
  stall();
  {
    // The lock is given back when this block ends. The same call then goes through, and as there
    // is no log it ends in a revert.
    const auto supervising = ActiveLock::try_take(world.folder);
    EXPECT_FALSE(recover_stalled_migration(world.services, world.folder));
    EXPECT_EQ(status(), migration_protocol::kMigrating);
  }
  EXPECT_TRUE(recover_stalled_migration(world.services, world.folder));
  EXPECT_EQ(status(), migration_protocol::kStalledReverted);
}

// The target still lies in the migration folder, so recovery has to do the move to the production
// path itself before the migration can end as succeeded.
TEST_F(StalledMigrationRecovery, ASucceededToolsTargetIsPutInPlace) {
  world.write_target();
  world.home.folder().write(world.folder.log_file(), kSucceededLog);
  stall();
  EXPECT_TRUE(recover_stalled_migration(world.services, world.folder));
  EXPECT_EQ(status(), migration_protocol::kSucceeded);
  EXPECT_EQ(world.production_content(), "migrated data");
}

TEST_F(StalledMigrationRecovery, ATargetAlreadyInPlaceIsFinishedFromThere) {
  // The recorded move is what tells recovery that the file at the production path is the migrated
  // one. The previous file still lies in the folder, and moving it back here would undo a finished
  // migration.
  change_migration_state(world.folder, [](RunRecord& run) { run.target_moved = true; });
  world.home.folder().write(world.home.production_file(), "migrated data");  // moved, not opened
  world.home.folder().write(world.folder.log_file(), kSucceededLog);
  stall();
  EXPECT_TRUE(recover_stalled_migration(world.services, world.folder));
  EXPECT_EQ(status(), migration_protocol::kSucceeded);
  EXPECT_EQ(world.production_content(), "migrated data") << "not the old copy moved over it";
  // Exactly one opening, with the migrated content: the step the lost thread had not reached is
  // done, and the move before it is not repeated.
  EXPECT_EQ(world.hosted.opened, std::vector<std::string>{"migrated data"});
  EXPECT_TRUE(world.source_left());
}

// A failure of another kind than the handler's own after the tool's success (here from
// the server's answer to the opening) still ends the migration, as the supervising thread
// would: 72 with the previous file back and open, not 51 for every later status request.
TEST_F(StalledMigrationRecovery, AnyFailureAfterTheToolsSuccessEndsInAFinalStatus) {
  world.write_target();
  world.home.folder().write(world.folder.log_file(), kSucceededLog);
  // A standard exception, not an Error: code that caught only Error would let it pass and leave
  // the status at kMigrating.
  world.hosted.on_open = [] { throw std::length_error("reply too long"); };
  stall();
  EXPECT_TRUE(recover_stalled_migration(world.services, world.folder));
  EXPECT_EQ(status(), migration_protocol::kUnexpectedError);
  EXPECT_EQ(world.production_content(), "previous data");
  // Both attempts are listed in order: the opening that failed, then the previous file once it was
  // back in place.
  EXPECT_EQ(world.hosted.opened, (std::vector<std::string>{"migrated data", "previous data"}));
  EXPECT_TRUE(world.hosted.is_open);
}

// Differs from the test of a target already in place in that no move is recorded. Recovery then
// neither opens nor replaces the file it finds, ends with kUpdateError, and leaves the previous
// file in the folder.
TEST_F(StalledMigrationRecovery, AFileInPlaceWithoutARecordedMoveIsLeftAlone) {
  world.home.folder().write(world.home.production_file(), "restored backup");
  world.home.folder().write(world.folder.log_file(), kSucceededLog);
  stall();
  EXPECT_TRUE(recover_stalled_migration(world.services, world.folder));
  EXPECT_EQ(status(), migration_protocol::kUpdateError);
  EXPECT_EQ(world.production_content(), "restored backup");
  EXPECT_TRUE(world.hosted.opened.empty());
  EXPECT_TRUE(world.source_left());
}

TEST_F(StalledMigrationRecovery, AFailedRunIsRevertedOnceItsToolIsStopped) {
  world.write_target("partial target");
  world.home.folder().write(world.folder.log_file(), "Begin\nMigrating...\n");
  leftover_tool();
  stall();
  EXPECT_TRUE(recover_stalled_migration(world.services, world.folder));
  // A negative pid addresses the process group, so children of the tool are killed with it. One
  // signal is expected, and it has to come before the revert, since a living tool could go on
  // writing the target that is being deleted.
  EXPECT_EQ(world.processes.signals, (std::vector<std::pair<pid_t, int>>{{-99, SIGKILL}}));
  EXPECT_EQ(status(), migration_protocol::kStalledReverted);
  EXPECT_EQ(world.production_content(), "previous data");
  EXPECT_FALSE(world.target_left());
}

TEST_F(StalledMigrationRecovery, AToolThatWillNotStopKeepsEverythingAsItIs) {
  world.write_target("partial target");
  leftover_tool();
  // The process stays in place whatever signal it gets, so recovery cannot make sure that nobody
  // writes the files any more.
  world.processes.dies_of_signals = false;
  stall();
  // The error comes before any change: status, target and source copy are as they were. As the
  // status is still kMigrating, the migration is not closed by the failed attempt.
  EXPECT_THROW(recover_stalled_migration(world.services, world.folder), Error);
  EXPECT_EQ(status(), migration_protocol::kMigrating);
  EXPECT_TRUE(world.target_left());
  EXPECT_TRUE(world.source_left());
}

// The worker died while the post-migration script ran, or while a failed script's revert
// ran: the next status request finishes it at once, with the file that stands in service.
TEST_F(StalledMigrationRecovery, AScriptStepWhoseHolderIsGoneIsFinished) {
  // The field production is checked twice: as the content at the production path and as the only
  // content the server was asked to open.
  struct Case {
    std::string name;
    std::function<void(testing::MigrationWorld&)> arrange;
    int status;
    std::string production;
  };
  // The cases differ in where the files stood when the holder died. The recorded move separates
  // the first, which keeps the migrated file, from the other two, which end with the previous one.
  const std::vector<Case> cases = {
      {"the script ran on the migrated file",
       [](auto& w) {
         change_migration_state(w.folder, [](RunRecord& run) { run.target_moved = true; });
         w.home.folder().write(w.home.production_file(), "migrated data");
       },
       migration_protocol::kScriptFailed, "migrated data"},
      {"the revert had put the previous file back",
       [](auto& w) {
         // The source copy goes back to the production path, so the folder no longer holds it and
         // recovery only has the opening left to do. In the case after this one it is still in the
         // folder and recovery must move it too.
         std::filesystem::rename(w.folder.source_copy("Invoices.fmp12"), w.home.production_file());
       },
       migration_protocol::kScriptFailedReverted, "previous data"},
      {"the revert had taken the migrated file away", [](auto&) {},
       migration_protocol::kScriptFailedReverted, "previous data"},
  };
  for (const Case& c : cases) {
    testing::MigrationWorld w;
    w.move_source();
    update_migration_status(w.folder, LeavingFrom::before_run_or({}),
                            migration_protocol::kRunningScript, "script");
    c.arrange(w);
    // No clock is advanced and no start time set: with kRunningScript, a free active lock is
    // enough for the migration to be taken up.
    EXPECT_TRUE(recover_stalled_migration(w.services, w.folder)) << c.name;
    const auto state = read_info_from_migration_json(w.folder);
    EXPECT_EQ(MigrationState(state).run.status, c.status) << c.name;
    EXPECT_NE(state["migration"]["status_message"].get<std::string>().find(
                  "the handler stopped while the post-migration script ran; its outcome is "
                  "unknown"),
              std::string::npos)
        << c.name << ": " << state["migration"]["status_message"];
    EXPECT_EQ(w.production_content(), c.production) << c.name;
    EXPECT_EQ(w.hosted.opened, std::vector<std::string>{c.production}) << c.name;
  }
}

}  // namespace
}  // namespace quarn::prod
