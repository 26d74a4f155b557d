// The run step and its supervising thread on a fake clock and a fake tool: refusals, the
// time limit, failures, and which file stands at the production path afterwards.
#include "prod/migration_run.h"

#include <gtest/gtest.h>

#include "migration_protocol/migration_status.h"
#include "prod/state_file.h"
#include "prod/supervision.h"
#include "prod/tool_command.h"
#include "support/fake_migration_services.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::seconds;
using testing::FakeProgram;

// A migration of one minute without a script, its production file moved into the folder.
void prepare_run(testing::MigrationWorld& world) {
  // Counted in minutes: 1 gives the limit of 60 seconds that the timeout texts and the clock
  // checks below expect.
  world.payload["migration"]["max_duration"] = 1;
  world.payload["migration"]["post_script"]["enabled"] = false;
  // Creates the folder again from the changed payload, so the state file and the body given to the
  // run agree. This has to come before the move, which puts the source copy into that folder.
  create_migration_folder(world.folder, world.payload, world.home.settings().os.file_type);
  world.move_source();
}

class MigrationRun : public ::testing::Test {
 protected:
  // A migration runs once, so tests that go through several outcomes prepare a fresh world for
  // each instead of using this one.
  void SetUp() override { prepare_run(world); }
  // The fake starter finds its program by the command, so this must be built from the same
  // settings, folder and payload as the run's own. A command without a script cannot be started.
  process::Command command() const {
    return migration_tool_command(world.home.settings(), world.folder, world.payload);
  }
  Json state() const { return read_info_from_migration_json(world.folder); }
  // The tool "writes" its target and exits with `exit_status` after `after`.
  void tool_ends(Clock::Duration after, int exit_status) {
    // The fake program writes nothing itself; the target has to stand there before the run begins.
    world.write_target();
    world.starter.script(command(), FakeProgram{}.ending_after(after, exit_status));
  }

  testing::MigrationWorld world;
};

TEST_F(MigrationRun, OutcomesOfTheToolAndWhichFileIsInService) {
  struct Case {
    std::string name;
    std::optional<FakeProgram> program;  // none: the tool cannot be started
    int status;
    std::string message_start;
    std::string production;
    std::vector<int> signals;
  };
  // Has no ending of its own: it runs until signalled and then goes on SIGTERM. The cases derive
  // programs from it with ending_after, which leaves this one unchanged.
  const FakeProgram forever;
  const std::vector<Case> cases = {
      {"success",
       forever.ending_after(seconds(5), 0),
       migration_protocol::kSucceeded,
       "Migration succeeded and the file was opened.",
       "migrated data",
       {}},
      {"failure",
       forever.ending_after(seconds(5), 3),
       migration_protocol::kUpdateError,
       "Migration failed with return code: 3 and message ",
       "previous data",
       {}},
      {"killed elsewhere",
       forever.ending_after(seconds(5), -SIGKILL),
       migration_protocol::kUpdateError,
       "Migration failed with return code: -9 and message ",
       "previous data",
       {}},
      {"time limit, ends on TERM",
       forever,
       migration_protocol::kMigrationTimeout,
       "Migration timed out (60 seconds).",
       "previous data",
       {SIGTERM}},
      {"time limit, ignores TERM",
       FakeProgram::answering_term(std::nullopt),
       migration_protocol::kMigrationTimeout,
       "Migration timed out (60 seconds).",
       "previous data",
       {SIGTERM, SIGKILL}},
      {"not started",
       std::nullopt,
       migration_protocol::kUnexpectedError,
       "Migration could not be started: ",
       "previous data",
       {}},
  };
  for (const Case& c : cases) {
    testing::MigrationWorld fresh;
    prepare_run(fresh);
    // The two contents differ from each other and from the previous data, so the content at the
    // production path tells which file is in service.
    fresh.write_target(c.status == migration_protocol::kSucceeded ? "migrated data"
                                                                  : "partial target");
    const process::Command tool =
        migration_tool_command(fresh.home.settings(), fresh.folder, fresh.payload);
    if (c.program) fresh.starter.script(tool, *c.program);
    // Records the closing at the clock's start, as it would stand when the file was closed before
    // its move into the folder.
    change_migration_state(fresh.folder, [&](RunRecord& run) {
      run.out_of_service(epoch_seconds(fresh.clock));
    });  // closed before the move
    // Separates the closing from the run. A run that wrote its own time over out_of_service_at
    // would leave the start of day plus 3, and the check below expects the start of day itself.
    fresh.clock.advance(seconds(3));

    // The supervision has ended too when this call returns in the fake world, so the state can be
    // read at once without waiting for a thread.
    const StepReply reply = run_migration(fresh.services, fresh.folder, fresh.payload);

    const Json after = read_info_from_migration_json(fresh.folder);
    EXPECT_EQ(MigrationState(after).run.status, c.status) << c.name;
    EXPECT_TRUE(
        after["migration"]["status_message"].get<std::string>().starts_with(c.message_start))
        << c.name << ": " << after["migration"]["status_message"];
    EXPECT_EQ(fresh.production_content(), c.production) << c.name;
    EXPECT_EQ(fresh.hosted.opened, std::vector<std::string>{c.production}) << c.name;
    EXPECT_FALSE(fresh.target_left()) << c.name << ": the target is in place or deleted";
    // The reply tells only whether the tool was started. A failed or timed out migration still
    // answers 200, and its outcome is found in the state file.
    EXPECT_EQ(reply.status, c.program ? 200 : 500) << c.name << reply.body;
    EXPECT_TRUE(after["migration"].contains("started_at")) << c.name;
    // Whichever file is in service, the downtime runs from the close to its opening.
    EXPECT_EQ(after["migration"]["out_of_service_at"], testing::FakeClock::kStartOfDay.count())
        << c.name << ": the run keeps it";
    // A missing member reads as 0 and fails the comparison. The bound is the earliest possible
    // time, start of day plus 3, because the cases end at different moments after it.
    EXPECT_GE(after["migration"].value("back_in_service_at", int64_t{0}),
              testing::FakeClock::kStartOfDay.count() + 3)
        << c.name;
  }
}

// Whatever the thread meets, it ends with the previous file in service and a status: an
// error of any kind escaping it would end the worker process and every thread in it.
TEST_F(MigrationRun, AnErrorOfAnyKindInTheThreadEndsIn72WithThePreviousFile) {
  tool_ends(seconds(5), 0);
  // An int is no std::exception, so only a catch-all handler can stop it; a handler for
  // std::exception would let it end the process.
  world.hosted.on_open = [] { throw 7; };  // while the migrated file is put in service
  run_migration(world.services, world.folder, world.payload);
  EXPECT_EQ(MigrationState(state()).run.status, migration_protocol::kUnexpectedError);
  EXPECT_EQ(state()["migration"]["status_message"],
            "Migration failed with exception: an error of unknown kind");
  EXPECT_EQ(world.production_content(), "previous data");
  // The migrated file had already been put in place when the error came, so the thread had to take
  // it out again and put the previous one back.
  EXPECT_EQ(world.hosted.opened, (std::vector<std::string>{"migrated data", "previous data"}));
  EXPECT_FALSE(world.target_left());
}

// The last resort from before the run: the tool has started, but the state file fails a
// write before 51 stands in it. The tool is stopped before the previous file goes back,
// that file is in service again, and the status says why; nothing reads as a success.
TEST_F(MigrationRun, AStateFileWriteFailingBefore51StopsTheToolAndReturnsThePreviousFile) {
  struct Case {
    std::string name;
    std::function<bool(const Json&)> failing_write;
    std::string said_first;  // what the status says before the write's failure
  };
  const std::vector<Case> cases = {
      {"the tool's record",
       [](const Json& state) { return state.at("migration").contains("tool_pid"); },
       "Migration could not be started: "},
      // The tool had started, and was stopped again: the run did not get under way.
      {"status 51",
       [](const Json& state) {
         // Matches the write by the status it would record, so writes carrying another status go
         // through.
         return MigrationState(state).run.status == migration_protocol::kMigrating;
       },
       "Migration failed with exception: "},
  };
  for (const Case& c : cases) {
    testing::MigrationWorld fresh;
    prepare_run(fresh);
    fresh.write_target("partial target");
    // This program does not end by itself, so an exit code on record can only come from the run
    // having stopped it.
    fresh.starter.script(migration_tool_command(fresh.home.settings(), fresh.folder, fresh.payload),
                         FakeProgram{});
    // Taken at the moment of the opening, because the final state could not show the order: the
    // exit code would stand there even if the tool had been stopped after the file went back.
    std::optional<int64_t> tool_exit_at_opening;
    fresh.hosted.on_open = [&] {
      tool_exit_at_opening = read_migration_state(fresh.folder).run.tool.exit_code;
    };
    const testing::FailingStateWrite failing(fresh.files, c.failing_write);

    const StepReply reply = run_migration(fresh.services, fresh.folder, fresh.payload);

    ASSERT_TRUE(failing.failed()) << c.name << ": the write never came";
    const Json after = read_info_from_migration_json(fresh.folder);
    EXPECT_EQ(fresh.starter.starts().size(), 1U) << c.name;
    // A tool ended by a signal is recorded as the negative signal number, here -15. An empty value
    // would mean that the file was opened while the tool still ran.
    EXPECT_EQ(tool_exit_at_opening, -SIGTERM) << c.name << ": stopped before the file went back";
    EXPECT_EQ(MigrationState(after).run.status, migration_protocol::kUnexpectedError) << c.name;
    const std::string said = after["migration"]["status_message"];
    // The text is put together from the stage that failed, the file that could not be replaced
    // and, at its end, the system's reason; the name of the file being written lies between them
    // and is left open.
    EXPECT_TRUE(said.starts_with(c.said_first + "Cannot replace " +
                                 fresh.folder.state_file().string() + ": writing "))
        << c.name << ": " << said;
    EXPECT_TRUE(said.ends_with(" failed: No space left on device")) << c.name << ": " << said;
    EXPECT_EQ(fresh.production_content(), "previous data") << c.name;
    EXPECT_EQ(fresh.hosted.opened, std::vector<std::string>{"previous data"}) << c.name;
    EXPECT_TRUE(after["migration"].contains("back_in_service_at")) << c.name;
    EXPECT_FALSE(fresh.source_left()) << c.name;
    EXPECT_FALSE(fresh.target_left()) << c.name;
    EXPECT_EQ(reply.status, 500) << c.name << reply.body;
    // The caller reads the same text as the status holds, with the step's own prefix in front.
    EXPECT_EQ(reply.body, Json({{"message", "Error starting migration: " + said}})) << c.name;
  }
}

TEST_F(MigrationRun, TheTimeLimitGivesTermThenThirtySecondsThenKill) {
  // With nullopt the program never answers SIGTERM, so the run has to wait out the full grace
  // time.
  world.starter.script(command(), FakeProgram::answering_term(std::nullopt));
  const Clock::TimePoint start = world.clock.now();
  run_migration(world.services, world.folder, world.payload);
  // Time passes only on the fake clock, so the sum can be checked exactly: 90 seconds, neither a
  // shorter grace time nor an extra wait.
  EXPECT_EQ(world.clock.now() - start, seconds(60) + seconds(30));
  EXPECT_EQ(MigrationState(state()).run.tool.exit_code, -SIGKILL);
}

TEST_F(MigrationRun, FailureTextCarriesTheLogsTailWithSecretsMasked) {
  // The empty line at the end is dropped and the remaining lines are joined with " | ", which
  // keeps the status message on one line.
  world.home.folder().write(world.folder.log_file(),
                            "Begin\nError: account prod with prod-secret refused\n\n");
  EXPECT_EQ(tool_failure_text(world.folder, 4, command()),
            "Migration failed with return code: 4 and message Begin | Error: account prod with "
            "********* refused");
  // The run's body may carry other passwords and keys than the state file: both are masked.
  Json other = world.payload;
  // Only the run's body changes here; the state file keeps the password it was created with. The
  // two sources therefore hold different secrets, and masking from one alone would let the other
  // through.
  other["dev"]["file"]["password"] = "run-secret";
  other["prod"]["file"]["ear_key"] = "run-key";
  world.home.folder().write(world.folder.log_file(),
                            "Error: prod-secret, run-secret and run-key refused\n");
  // The mask is the same row of stars for secrets of 11, 10 and 7 characters, so it does not give
  // away their length.
  EXPECT_EQ(
      tool_failure_text(world.folder, 4,
                        migration_tool_command(world.home.settings(), world.folder, other)),
      "Migration failed with return code: 4 and message Error: *********, ********* and ********* "
      "refused");
}

TEST_F(MigrationRun, RefusesWhatWouldStartASecondToolOrRunWithoutTheFileInTheFolder) {
  struct Case {
    std::string name;
    std::function<void(testing::MigrationWorld&)> arrange;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"running",
       [](auto& w) {
         update_migration_status(w.folder, LeavingFrom::before_run_or({}),
                                 migration_protocol::kMigrating, "");
       },
       "Migration " + std::string(testing::kMigrationId) + " is already running."},
      {"script running",
       [](auto& w) {
         update_migration_status(w.folder, LeavingFrom::before_run_or({}),
                                 migration_protocol::kRunningScript, "");
       },
       "Migration " + std::string(testing::kMigrationId) + " is already running."},
      {"no source copy",
       [](auto& w) { std::filesystem::remove(w.folder.source_copy("Invoices.fmp12")); },
       "The production file has not been moved into migration"},
      {"file at the production path",
       [](auto& w) { w.home.folder().write(w.home.production_file(), "someone's file"); },
       "A file stands at "},
  };
  for (const Case& c : cases) {
    testing::MigrationWorld fresh;
    // The fresh world gets no script for the tool and keeps its payload as it is, since each of
    // these runs must be refused before the tool is started.
    fresh.move_source();
    // Comes after the move, because two of the cases change what the move left: the copy in the
    // folder and the free production path.
    c.arrange(fresh);
    const StepReply reply = run_migration(fresh.services, fresh.folder, fresh.payload);
    EXPECT_EQ(reply.status, 500) << c.name;
    // The reason follows the prefix directly. "Migration could not be started" belongs to runs
    // that went on to return the file, as in the next test; a refusal here leaves the files as
    // they are.
    EXPECT_TRUE(reply.body["message"].get<std::string>().starts_with("Error starting migration: " +
                                                                     c.error_start))
        << c.name << ": " << reply.body;
    EXPECT_TRUE(fresh.starter.starts().empty()) << c.name;
    EXPECT_TRUE(fresh.hosted.opened.empty()) << c.name << ": no file was touched";
  }
}

// Once the production file waits in the folder, a run that cannot start puts it back in
// service and says so, instead of leaving it there without a status.
TEST_F(MigrationRun, ARunThatCannotStartReturnsTheMovedProductionFile) {
  struct Case {
    std::string name;
    std::function<void(testing::MigrationWorld&)> arrange;
    std::string reason_start;
    int status;
  };
  const std::vector<Case> cases = {
      {"a settings key the tool refuses",
       [](auto& w) { w.payload["migration"]["settings"]["target_locale"] = true; },
       "migration.settings.target_locale is not an option of the migration tool",
       migration_protocol::kUnexpectedError},
      {"a member missing from the run's body",
       [](auto& w) { w.payload["prod"]["file"].erase("password"); },
       "The migration payload has no member prod.file.password",
       migration_protocol::kUnexpectedError},
      {"other files named", [](auto& w) { w.payload["prod"]["file"]["name"] = "Other.fmp12"; },
       "The run names another prod.file.name", migration_protocol::kUnexpectedError},
      {"no thread",
       [](auto& w) {
         // Throws before the body is ever called, so no supervising thread exists to clean up and
         // the run itself must return the file.
         w.services.launch = [](const std::function<void()>&) { throw Error("no thread"); };
       },
       "no thread", migration_protocol::kUnexpectedError},
      {"canceled",
       [](auto& w) {
         // The file goes back here as well, but the status expected afterwards is still the cancel
         // and not 72.
         update_migration_status(w.folder, LeavingFrom::before_run_or({}),
                                 migration_protocol::kCanceled, "canceled");
       },
       "Migration " + std::string(testing::kMigrationId) + " was canceled",
       migration_protocol::kCanceled},
  };
  for (const Case& c : cases) {
    testing::MigrationWorld fresh;
    fresh.move_source();
    // The folder was created before this, so a changed payload now differs from what the state
    // file holds, as with a run whose body does not match its migration.
    c.arrange(fresh);
    const StepReply reply = run_migration(fresh.services, fresh.folder, fresh.payload);
    const Json after = read_info_from_migration_json(fresh.folder);
    EXPECT_EQ(reply.status, 500) << c.name;
    EXPECT_TRUE(reply.body["message"].get<std::string>().starts_with(
        "Error starting migration: Migration could not be started: " + c.reason_start))
        << c.name << ": " << reply.body;
    EXPECT_EQ(MigrationState(after).run.status, c.status) << c.name;
    // The status message is the run's own only when it wrote 72; a cancel keeps the text it was
    // given.
    if (c.status == migration_protocol::kUnexpectedError) {
      // Cuts the step's prefix off the reply, since the state file holds the reason without it.
      EXPECT_EQ(after["migration"]["status_message"],
                reply.body["message"].get<std::string>().substr(
                    std::string("Error starting migration: ").size()))
          << c.name;
    }
    EXPECT_EQ(fresh.production_content(), "previous data") << c.name;
    EXPECT_EQ(fresh.hosted.opened, std::vector<std::string>{"previous data"}) << c.name;
    EXPECT_FALSE(fresh.source_left()) << c.name;
    EXPECT_TRUE(fresh.starter.starts().empty()) << c.name;
  }
}

TEST_F(MigrationRun, ARefusedRunLeavesAFinishedMigrationsStatus) {
  update_migration_status(world.folder, LeavingFrom::before_run_or({}),
                          migration_protocol::kSucceeded, "done");
  // Together with the source copy still in the folder, this is what a success leaves that kept the
  // previous version. A run that returned the copy here would put old data over the migrated file.
  world.home.folder().write(world.home.production_file(), "migrated data");
  EXPECT_EQ(run_migration(world.services, world.folder, world.payload).status, 500);
  EXPECT_EQ(MigrationState(state()).run.status, migration_protocol::kSucceeded)
      << "the create step still knows the copy may go";
}

// A second run would take whatever stands in the folder for the production file: after a
// run, the production path holds what that run left there.
TEST_F(MigrationRun, AMigrationRunsOnce) {
  for (const int earlier : {migration_protocol::kMemoryTooSmall, migration_protocol::kUpdateError,
                            migration_protocol::kStalledReverted, migration_protocol::kSucceeded}) {
    // The rounds share one folder, so the update must also be allowed to leave the statuses that
    // earlier rounds wrote. Succeeded is missing from the list because it comes last and no round
    // has to leave it.
    update_migration_status(world.folder,
                            LeavingFrom::before_run_or({migration_protocol::kMemoryTooSmall,
                                                        migration_protocol::kUpdateError,
                                                        migration_protocol::kStalledReverted}),
                            earlier, "ended");
    // With a tool that would succeed and a target in place, the refusal is the only thing that can
    // keep this run from going through.
    world.starter.script(command(), FakeProgram{}.ending_after(seconds(1), 0));
    world.write_target();
    const StepReply reply = run_migration(world.services, world.folder, world.payload);
    EXPECT_EQ(reply, message_reply(500, "Error starting migration: Migration " +
                                            std::string(testing::kMigrationId) +
                                            " has run already (status " + std::to_string(earlier) +
                                            "); create it again to run it again."))
        << earlier;
    EXPECT_TRUE(world.starter.starts().empty()) << earlier;
    // Even the failed endings leave the source copy where it is: a refused second run does not
    // give it back, as it cannot know what the copy is.
    EXPECT_TRUE(world.source_left()) << earlier;
    EXPECT_EQ(MigrationState(state()).run.status, earlier);
  }
}

// A worker that died after starting the tool and before writing its status left the tool
// running on the migration's files: the run sent again stops it first, or, when it will not
// go, starts nothing and touches nothing.
TEST_F(MigrationRun, ALeftoverToolOfADeadWorkerIsStoppedBeforeTheRun) {
  for (const bool stops : {true, false}) {
    SCOPED_TRACE(stops ? "the tool stops" : "the tool will not stop");
    testing::MigrationWorld fresh;
    prepare_run(fresh);
    const process::Command tool =
        migration_tool_command(fresh.home.settings(), fresh.folder, fresh.payload);
    // Listed with the exact command the run would start, but nothing about it is in the state
    // file, so it can be recognised only by what the process list shows.
    fresh.processes.processes[77] = {
        .pid = 77, .uid = fresh.services.service_uid, .start_time = 5, .arguments = tool};
    fresh.processes.dies_of_signals = stops;
    fresh.write_target();
    // Scripted in both rounds, so an empty list of starts in the second comes from the refusal and
    // not from a missing program.
    fresh.starter.script(tool, FakeProgram{}.ending_after(seconds(1), 0));
    const StepReply reply = run_migration(fresh.services, fresh.folder, fresh.payload);
    // The leftover's whole group gets SIGKILL at once; the SIGTERM and grace time of the time
    // limit do not apply to it.
    EXPECT_EQ(fresh.processes.signals, (std::vector<std::pair<pid_t, int>>{{-77, SIGKILL}}));
    if (stops) {
      EXPECT_EQ(reply.status, 200) << reply.body;
      EXPECT_EQ(fresh.starter.starts().size(), 1U);
    } else {
      EXPECT_EQ(reply, message_reply(500, "Error starting migration: The migration tool of " +
                                              std::string(testing::kMigrationId) +
                                              " (pid 77) could not be stopped."));
      EXPECT_TRUE(fresh.starter.starts().empty());
      EXPECT_TRUE(fresh.source_left());
      // No status is written, so the run can be sent again once the process is gone; any ended
      // status would refuse it as having run already.
      EXPECT_EQ(read_migration_state(fresh.folder).run.status, std::nullopt);
    }
  }
}

TEST_F(MigrationRun, ASecondRunWhileTheActiveLockIsHeldStartsNothing) {
  // The lock refuses a second holder even within the same process, so the test can play the other
  // request itself. It is held until the test ends.
  const auto held = ActiveLock::try_take(world.folder);
  ASSERT_TRUE(held);
  const StepReply reply = run_migration(world.services, world.folder, world.payload);
  // The same text as for a status of running, though the state file holds no status here: the lock
  // alone decides.
  EXPECT_EQ(reply.body["message"], "Error starting migration: Migration " +
                                       std::string(testing::kMigrationId) + " is already running.");
  EXPECT_TRUE(world.starter.starts().empty());
}

TEST_F(MigrationRun, MemoryOrDiskTooSmallReturnsThePreviousFile) {
  struct Case {
    uint64_t memory, disk;
    int status;
    std::string text;
  };
  // Each case starves one resource and gives the other plenty, 2 to the power of 40, so only one
  // of the two checks can refuse. The cast matters: shifting a plain int by 40 places is undefined
  // where int has 32 bits.
  for (const Case& c : {Case{1, uint64_t{1} << 40, migration_protocol::kMemoryTooSmall,
                             "Not enough RAM available to run migration, need 4 gb. or 1.5 times "
                             "the file size"},
                        Case{uint64_t{1} << 40, 0, migration_protocol::kDiskTooSmall,
                             "Not enough disk space available to run migration, need 1.2 times "
                             "the file size"}}) {
    testing::MigrationWorld fresh;
    fresh.move_source();
    fresh.resources.memory = c.memory;
    fresh.resources.disk = c.disk;
    const StepReply reply = run_migration(fresh.services, fresh.folder, fresh.payload);
    EXPECT_EQ(reply.status, 500);
    // Unlike the other refusals, this reply carries the bare text without the "Error starting
    // migration" prefix.
    EXPECT_EQ(reply.body["message"], c.text);
    EXPECT_EQ(read_migration_state(fresh.folder).run.status, c.status);
    EXPECT_EQ(fresh.production_content(), "previous data");
    EXPECT_EQ(fresh.hosted.opened, std::vector<std::string>{"previous data"});
  }
}

TEST_F(MigrationRun, AKillBeforeTheToolRanStopsItAndReturnsThePreviousFile) {
  world.starter.script(command(), FakeProgram{});
  // Puts the cancel exactly between the hand-over to the thread and the thread's first step, then
  // runs the body in the calling thread, which makes this race come out the same each time.
  world.services.launch = [&](const std::function<void()>& body) {
    update_migration_status(world.folder, LeavingFrom::before_run_or({}),
                            migration_protocol::kCanceled, "canceled");
    body();
  };
  run_migration(world.services, world.folder, world.payload);
  EXPECT_EQ(MigrationState(state()).run.status, migration_protocol::kCanceled)
      << "the kill's status stands";
  EXPECT_EQ(world.production_content(), "previous data");
  // The tool had been started all the same, and was ended with SIGTERM; without a start there
  // would be no exit code on record.
  EXPECT_EQ(MigrationState(state()).run.tool.exit_code, -SIGTERM);
}

TEST_F(MigrationRun, TheReplyWaitsForTheStartReportOnlySoLong) {
  world.services.launch = [](const std::function<void()>&) {};  // a thread that never reports
  const Clock::TimePoint start = world.clock.now();
  // No report within the limit is an answer of its own, nullopt, and not an error.
  EXPECT_EQ(wait_for_start_report(world.services, world.folder), std::nullopt);
  // The wait moves the fake clock, so the test takes no real time and can check that it ended
  // exactly at the limit.
  EXPECT_EQ(world.clock.now() - start, world.services.times.start_report_limit);
}

}  // namespace
}  // namespace quarn::prod
