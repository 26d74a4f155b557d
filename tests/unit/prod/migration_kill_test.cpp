// Canceling a migration: when 73 may be written, which process is signalled, and that the
// previous file is back in service afterwards.
#include "prod/migration_kill.h"

#include <gtest/gtest.h>

#include <fstream>

#include "migration_protocol/migration_status.h"
#include "prod/state_file.h"
#include "support/fake_migration_services.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;

// Pid and start time that the recorded run and the fake process share. Both count: a pid alone may
// belong to a later process, so a listed start time of 778 against the recorded 777 means another
// process.
constexpr pid_t kTool = 4242;
constexpr int64_t kStart = 777;

// A migration whose production file was moved into its folder.
struct KillWorld {
  // Each fixture test therefore begins with the source copy in the folder, nothing at the
  // production path and no status written. Tests that need another beginning build their own
  // MigrationWorld.
  KillWorld() { world.move_source(); }
  // The tool runs and has begun its target.
  void running(bool record_pid) {
    // The target is written here because no real tool runs; it also gives a later target_left()
    // check something that must have been deleted.
    world.write_target("partial target");
    update_migration_status(world.folder, LeavingFrom::before_run_or({}),
                            migration_protocol::kMigrating, "running");
    // Without the record the status says the tool is migrating but names no process, which is the
    // state that forces a scan of the process list.
    if (record_pid)
      change_migration_state(world.folder,
                             [&](RunRecord& run) { run.tool_started(kTool, kStart); });
  }
  // A process that agrees with the record in account, start time, program and source path. Tests
  // list it as it is or pass another start time, so a kill's choice can be traced to that one
  // difference.
  ProcessFacts tool(int64_t start = kStart) const {
    return {.pid = kTool,
            .uid = world.services.service_uid,
            .start_time = start,
            .arguments = {"/opt/fms/FMDataMigration", "-src_path",
                          world.folder.source_copy("Invoices.fmp12").string()}};
  }
  // Reads the state file anew at each call, so a check sees what the kill left on disk; nullopt
  // means no status was ever written.
  std::optional<int> status() const { return read_migration_state(world.folder).run.status; }

  testing::MigrationWorld world;
};

// KillWorld is a separate struct, not part of the fixture, so that a test with a case table can
// also build a fresh one for each case.
class MigrationKill : public ::testing::Test, protected KillWorld {};

TEST_F(MigrationKill, ARunningToolsVerifiedGroupIsKilledThenThePreviousFileReturns) {
  running(true);
  world.processes.processes[kTool] = tool();
  const StepReply reply = kill_migration(world.services, world.folder);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body["message"], "Successfully killed migration");
  // A negative pid signals the whole process group, so children of the tool go with it. SIGKILL is
  // the only signal; there is no SIGTERM before it.
  EXPECT_EQ(world.processes.signals, (std::vector<std::pair<pid_t, int>>{{-kTool, SIGKILL}}));
  EXPECT_EQ(world.processes.scans, 0) << "a recorded pid needs no scan";
  EXPECT_EQ(status(), migration_protocol::kCanceled);
  EXPECT_EQ(world.production_content(), "previous data");
  // The fake host lists the content found at each opening. One entry with the previous data shows
  // that the file was opened once, and after it had been moved back.
  EXPECT_EQ(world.hosted.opened, std::vector<std::string>{"previous data"});
  EXPECT_FALSE(world.target_left());
}

TEST_F(MigrationKill, OnlyAVerifiedProcessIsSignalled) {
  struct Case {
    std::string name;
    std::function<void(ProcessFacts&)> change;
  };
  // Each case spoils one fact and leaves the others matching, so a check that is dropped lets a
  // signal through. The third program's name merely begins like the tool's, which a comparison by
  // prefix would accept.
  const std::vector<Case> cases = {
      {"pid reused later", [](ProcessFacts& p) { p.start_time += 1; }},
      {"another account", [](ProcessFacts& p) { p.uid += 1; }},
      {"another program", [](ProcessFacts& p) { p.arguments[0] = "/usr/bin/FMDataMigrationX"; }},
      {"another migration", [](ProcessFacts& p) { p.arguments[2] = "/elsewhere/x.fmp12"; }},
  };
  for (const Case& c : cases) {
    // A kill that succeeds moves the source copy back, so a world serves one case only.
    testing::MigrationWorld w;
    w.move_source();
    update_migration_status(w.folder, LeavingFrom::before_run_or({}),
                            migration_protocol::kMigrating, "running");
    change_migration_state(w.folder, [&](RunRecord& run) { run.tool_started(kTool, kStart); });
    // Spelled out instead of calling tool(), because the source path must lie in the folder of
    // this case's world, not in the fixture's.
    ProcessFacts other{.pid = kTool,
                       .uid = w.services.service_uid,
                       .start_time = kStart,
                       .arguments = {"/opt/fms/FMDataMigration", "-src_path",
                                     w.folder.source_copy("Invoices.fmp12").string()}};
    c.change(other);
    w.processes.processes[kTool] = other;
    kill_migration(w.services, w.folder);
    EXPECT_TRUE(w.processes.signals.empty()) << c.name;
    // A process that fails the check counts as no tool at all: the kill spares it and still
    // returns the file.
    EXPECT_EQ(w.production_content(), "previous data") << c.name;
  }
}

TEST_F(MigrationKill, WithoutARecordedPidTheProcessListIsScanned) {
  running(false);
  // With no record there is no start time to compare, so the process is found even though it
  // carries 0 and not 777.
  world.processes.processes[kTool] = tool(0);
  kill_migration(world.services, world.folder);
  EXPECT_EQ(world.processes.scans, 1);
  EXPECT_EQ(world.processes.signals, (std::vector<std::pair<pid_t, int>>{{-kTool, SIGKILL}}));
}

// A tool whose start time could not be read cannot be verified by its pid; the process
// list still finds it.
TEST_F(MigrationKill, AToolWithoutARecordedStartTimeIsFoundByTheScan) {
  running(false);
  // The pid is recorded and matches the listed process, yet one scan is expected: the pid alone is
  // not enough to signal.
  change_migration_state(world.folder,
                         [&](RunRecord& run) { run.tool_started(kTool, std::nullopt); });
  world.processes.processes[kTool] = tool();
  EXPECT_EQ(kill_migration(world.services, world.folder).status, 200);
  EXPECT_EQ(world.processes.scans, 1);
  EXPECT_EQ(world.processes.signals, (std::vector<std::pair<pid_t, int>>{{-kTool, SIGKILL}}));
  EXPECT_EQ(world.production_content(), "previous data");
}

TEST_F(MigrationKill, AToolThatWillNotGoLeavesTheFilesAlone) {
  running(true);
  world.processes.processes[kTool] = tool();
  // The fake process stays in the list after SIGKILL, so the kill has to notice that it is still
  // there before it moves anything.
  world.processes.dies_of_signals = false;
  const StepReply reply = kill_migration(world.services, world.folder);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body["message"], "Error killing migration");
  EXPECT_TRUE(world.source_left()) << "no file is touched while the tool may still write";
  // The text production_content() gives when no file stands at the production path.
  EXPECT_EQ(world.production_content(), "(nothing)");
}

// No status and no tool are needed for a cancel: the moved source copy in the folder is enough to
// make it one.
TEST_F(MigrationKill, BeforeTheRunTheMovedFileIsReturned) {
  const StepReply reply = kill_migration(world.services, world.folder);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(status(), migration_protocol::kCanceled);
  EXPECT_EQ(world.production_content(), "previous data");
  EXPECT_FALSE(world.source_left());
}

// A file put at the production path while the production file was in the folder (a
// restored backup) is not the migrated file: it stays in service, and the status says
// where the previous file is kept.
TEST_F(MigrationKill, AFileThatIsNotTheMigratedOneIsNeverReplaced) {
  world.home.folder().write(world.home.production_file(), "restored backup");
  const StepReply reply = kill_migration(world.services, world.folder);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(world.production_content(), "restored backup");
  // The foreign file is not even closed, so its users notice nothing of the kill.
  EXPECT_EQ(world.hosted.forced_closes, 0);
  EXPECT_TRUE(world.hosted.opened.empty());
  EXPECT_TRUE(world.source_left());
  // The cancel is on record although the reply is 500, and the message checked below is what leads
  // a reader to the previous file.
  EXPECT_EQ(status(), migration_protocol::kCanceled);
  EXPECT_EQ(read_info_from_migration_json(world.folder)["migration"]["status_message"],
            "Migration was canceled by the user; the previous file is kept at " +
                world.folder.source_copy("Invoices.fmp12").string() + ".");
}

// A link under the source copy's name is no moved production file (links are never
// followed): nothing to cancel either.
TEST_F(MigrationKill, BeforeTheFileIsMovedNothingIsCanceled) {
  for (const bool link_at_copy : {false, true}) {
    SCOPED_TRACE(link_at_copy ? "a link at the source copy's name" : "nothing in the folder");
    testing::MigrationWorld w;  // created, the production file still in its place
    w.home.folder().write(w.home.production_file(), "live data");
    if (link_at_copy) {
      // The link's target has content of its own, so following the link would show up as "other
      // data" at the production path.
      w.home.folder().write(w.home.folder().path() / "elsewhere.fmp12", "other data");
      std::filesystem::create_symlink(w.home.folder().path() / "elsewhere.fmp12",
                                      w.folder.source_copy("Invoices.fmp12"));
    }
    const StepReply reply = kill_migration(w.services, w.folder);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(read_migration_state(w.folder).run.status, std::nullopt)
        << "a 404 leaves the migration as it was, so its next steps still run";
    EXPECT_EQ(w.production_content(), "live data");
  }
}

// A canceled migration is refused every other step, so only a kill can bring the file
// back: one that failed is taken up by the next.
TEST_F(MigrationKill, AFailedKillIsRetriedUntilThePreviousFileIsBack) {
  struct Case {
    std::string name;
    std::function<void(KillWorld&)> arrange;  // makes the first kill fail
    std::function<void(KillWorld&)> mend;
    std::string first_failure;
  };
  const std::vector<Case> cases = {
      {"the return failed", [](auto& t) { t.world.moves.fails = true; },
       [](auto& t) { t.world.moves.fails = false; }, "Error moving original source back"},
      {"the tool would not go",
       [](auto& t) {
         t.running(true);
         t.world.processes.processes[kTool] = t.tool();
         t.world.processes.dies_of_signals = false;
       },
       [](auto& t) { t.world.processes.dies_of_signals = true; }, "Error killing migration"},
  };
  for (const Case& c : cases) {
    KillWorld t;
    c.arrange(t);
    EXPECT_EQ(kill_migration(t.world.services, t.world.folder).body["message"], c.first_failure)
        << c.name;
    // Both facts are what the second kill works from: 73 on record, and the source copy still in
    // the folder. Without them the retry below would prove nothing.
    ASSERT_EQ(t.status(), migration_protocol::kCanceled) << c.name;
    ASSERT_TRUE(t.world.source_left()) << c.name;
    c.mend(t);
    const StepReply retry = kill_migration(t.world.services, t.world.folder);
    EXPECT_EQ(retry.status, 200) << c.name << retry.body;
    EXPECT_EQ(t.world.production_content(), "previous data") << c.name;
    // One opening over both kills: the failed one opened nothing, and the retry did not open the
    // file twice.
    EXPECT_EQ(t.world.hosted.opened, std::vector<std::string>{"previous data"}) << c.name;
    EXPECT_FALSE(t.world.target_left()) << c.name;
    EXPECT_EQ(t.status(), migration_protocol::kCanceled) << c.name;
  }
}

// A kill whose 73 cannot be written has canceled nothing: it says so, leaves the tool
// running and the files where its status says they are, and may be sent again. A write that
// reported its failure but landed (its folder's sync failed) is a cancel on record.
TEST_F(MigrationKill, ACancelThatCannotBeRecordedChangesNothingAndSaysSo) {
  // Picks the write to fail by the status it carries, so state writes with another status still
  // reach the disk.
  const auto is_cancel = [](const Json& state) {
    return MigrationState(state).run.status == migration_protocol::kCanceled;
  };
  for (const bool tool_runs : {true, false}) {
    SCOPED_TRACE(tool_runs ? "while the tool runs" : "before the run");
    KillWorld t;
    if (tool_runs) {
      t.running(true);
      t.world.processes.processes[kTool] = t.tool();
    }
    // Migrating when the tool runs, nullopt before the run; the failed kill must leave either one
    // as it was.
    const std::optional<int> before = t.status();
    {
      // The failure lasts as long as this object, so the block must end before the second kill is
      // sent.
      const testing::FailingStateWrite full_disk(t.world.files, is_cancel);
      const StepReply reply = kill_migration(t.world.services, t.world.folder);
      // Guards against a hollow pass: if no write of 73 was tried, the checks below would say
      // nothing about a failed one.
      ASSERT_TRUE(full_disk.failed());
      EXPECT_EQ(reply.status, 500);
      EXPECT_EQ(reply.body["message"], "Error killing migration");
    }
    EXPECT_EQ(t.status(), before);
    EXPECT_TRUE(t.world.processes.signals.empty()) << "the tool is left to its thread";
    EXPECT_TRUE(t.world.source_left());
    EXPECT_EQ(t.world.production_content(), "(nothing)");

    const StepReply again = kill_migration(t.world.services, t.world.folder);
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(t.world.production_content(), "previous data");
    EXPECT_EQ(t.world.hosted.opened, std::vector<std::string>{"previous data"});
  }
}

TEST_F(MigrationKill, ACancelWrittenDespiteAReportedFailureGoesOn) {
  running(true);
  world.processes.processes[kTool] = tool();
  // Lets the hook fail a single write; the state writes that follow the cancel must succeed.
  bool reported = false;
  world.files.set_write_hook([&](const std::filesystem::path& file, std::string_view content) {
    if (reported || !testing::is_state_write(file) ||
        MigrationState(Json::parse(content)).run.status != migration_protocol::kCanceled)
      return;
    reported = true;
    // Puts the content on disk directly, past the hooked writer, before the failure is reported:
    // the caller gets an error while 73 already stands in the file.
    std::ofstream(world.folder.state_file(), std::ios::binary | std::ios::trunc) << content;
    testing::fail_as_a_full_disk(file);
  });
  const StepReply reply = kill_migration(world.services, world.folder);
  ASSERT_TRUE(reported);
  // A kill that took the reported error at its word would answer 500 and signal nobody, as in the
  // test above.
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(world.processes.signals, (std::vector<std::pair<pid_t, int>>{{-kTool, SIGKILL}}));
  EXPECT_EQ(world.production_content(), "previous data");
  EXPECT_EQ(status(), migration_protocol::kCanceled);
}

TEST_F(MigrationKill, NothingToCancelOnceTheToolIsDone) {
  for (const int done : {migration_protocol::kSucceeded, migration_protocol::kUpdateError,
                         migration_protocol::kRunningScript, migration_protocol::kCanceled}) {
    testing::MigrationWorld w;
    update_migration_status(w.folder, LeavingFrom::before_run_or({}), done, "done");
    // 73 alone may mean that the return is still owed, and a kill would take it up again. The mark
    // that the previous file is back is what makes this cancel finished.
    if (done == migration_protocol::kCanceled)
      change_migration_state(w.folder, [](RunRecord& run) {
        run.previous_file_back();
      });  // a cancel that got the file back
    const StepReply reply = kill_migration(w.services, w.folder);
    EXPECT_EQ(reply.status, 404) << done;
    EXPECT_EQ(reply.body["message"], "Migration not found") << done;
    EXPECT_EQ(read_migration_state(w.folder).run.status, done) << "its status stands";
  }
}

TEST_F(MigrationKill, TheFilesWaitForTheSupervisingThreadToLetGo) {
  running(true);
  // Held until the test ends, in place of the supervising thread. No process is listed, so the
  // lock is the only thing that keeps the kill from the files.
  const auto held = ActiveLock::try_take(world.folder);
  const StepReply reply = kill_migration(world.services, world.folder);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body["message"], "Migration " + world.folder.id() +
                                       " is still returning the previous file itself; its "
                                       "status tells when that is done.");
  EXPECT_TRUE(world.source_left());
  EXPECT_EQ(status(), migration_protocol::kCanceled)
      << "the thread, seeing 73, returns the file itself";
}

}  // namespace
}  // namespace quarn::prod
