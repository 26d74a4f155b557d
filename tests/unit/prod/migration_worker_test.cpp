// The migration steps close source, move source and status on a created migration, with
// fmsadmin and the privileged move played by the fake runner on real files.
#include "prod/migration_worker.h"

#include <gtest/gtest.h>

#include "migration_protocol/migration_status.h"
#include "prod/state_file.h"
#include "prod/system_migration_services.h"
#include "support/fake_http_client.h"
#include "support/production_host.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using testing::ProductionHost;

// The fake runner's recorded runs are compared with whole commands, so this one value serves both
// to script the reply to a close and to look for it afterwards. The -y answers fmsadmin's
// confirmation prompt, which would otherwise wait for input.
process::Command close_command() {
  return {testing::kProdFmsadmin, "close",          "-u", "admin", "-p",
          "prod-admin-secret",    "Invoices.fmp12", "-y"};
}

// Tests start from a created migration whose production file holds "live data". They script what
// the runner answers, call one step of the worker, then check three things: the reply, the files
// on disk and the commands that were run.
class MigrationWorkerTest : public ::testing::Test {
 protected:
  // The close command is given an empty output and exit code 0 for the whole fixture. That alone
  // does not make close source succeed: the step goes by the status it reads afterwards. A test
  // that resets the runner and still needs the close has to script it again.
  MigrationWorkerTest() : folder(host.created()) { host.runner().reply(close_command(), {"", 0}); }

  // A new worker is built for every call, so steps called one after the other share no worker
  // object; what one leaves for the next is found through the folder and the services.
  MigrationWorker worker() { return MigrationWorker(services, folder); }
  fs::path production() const { return host.home().production_file(); }
  fs::path source_copy() const { return folder.source_copy("Invoices.fmp12"); }
  void set_status(int status) {
    change_migration_state(folder, [&](RunRecord& run) { run.status = status; });
  }
  // Compares the full argument list, so a close with another file name or other credentials does
  // not count as a run of this command.
  bool ran(const process::Command& command) {
    for (const auto& run : host.runner().runs()) {
      if (run.command == command) return true;
    }
    return false;
  }

  // Declaration order matters from here on: members are built from top to bottom, system takes
  // parts of host and http, services refers into system, and folder comes from host. Moving one
  // above what it uses would have it built from an object that does not exist yet.
  ProductionHost host;
  testing::FakeHttpClient http;
  // The real outside world of a migration, fmsadmin and the privileged helper played by
  // the host's runner.
  SystemMigrationServices system{host.settings(), host.runner(), http, host.clock()};
  MigrationServices& services = system.services();
  MigrationFolder folder;
};

// Two of the failures are found before fmsadmin is told to close and one only after it. The
// replies alone do not show that difference, so the test also checks whether the close command was
// run.
TEST_F(MigrationWorkerTest, CloseSourceAnswersByWhatFmsadminReports) {
  struct Case {
    std::string name;
    std::vector<process::CommandResult> statuses;  // in the order they are read
    StepReply expected;
    // Whether the close command is expected among the runs. It is false for a file with clients
    // and for an unreadable status: neither may lead to a close.
    bool closes;
  };
  // In the first case the file is open with no clients, so it gets closed; the step then has to
  // read past a second "Normal" until it sees "Closed". With 2 clients the first read already ends
  // the step. In the third case "Closed" is not among the scripted statuses, so the step gives up
  // with a 500 although the close command itself returned 0.
  const std::vector<Case> cases = {
      {"closes",
       {ProductionHost::status_output("Normal"), ProductionHost::status_output("Normal"),
        ProductionHost::status_output("Closed")},
       message_reply(200, "Invoices.fmp12 was closed properly"),
       true},
      {"in use",
       {ProductionHost::status_output("Normal", 2)},
       message_reply(500, "Invoices.fmp12 is still in use by 2 client(s)"),
       false},
      {"stays open",
       {ProductionHost::status_output("Normal")},
       message_reply(500, "Invoices.fmp12 was not closed properly"),
       true},
      {"status unreadable",
       {{"error 802", 1}},
       error_reply(500,
                   "Error checking status of Invoices.fmp12. Make sure the file exists and "
                   "the credentials are correct."),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the runs of the case before, or the close run by "closes" would still be found when
    // "in use" expects none. The constructor's reply is scripted again for the same reason: a
    // reset runner starts afresh.
    host.runner().reset();
    host.runner().reply(close_command(), {"", 0});
    for (const auto& status : c.statuses) host.runner().reply(host.status_command(), status);
    EXPECT_EQ(worker().close_source(), c.expected);
    EXPECT_EQ(ran(close_command()), c.closes);
  }
}

// The production file's downtime starts when close source has closed it; a time it came
// back from an earlier run of this migration no longer holds.
TEST_F(MigrationWorkerTest, ClosingRecordsWhenTheFileWentOutOfService) {
  // A leftover time from an earlier run. Its value is of no account, since the test later asks
  // only that the key is gone.
  change_migration_state(folder, [](RunRecord& run) { run.back_in_service_at = 5; });
  host.runner().reply(host.status_command(), ProductionHost::status_output("Normal"));
  host.runner().reply(host.status_command(), ProductionHost::status_output("Normal"));
  // Moves the clock away from its starting time, so that a recorded time taken from the start of
  // the day fails the lower bound of start + 42 below.
  host.clock().advance(std::chrono::seconds(42));
  host.runner().reply(host.status_command(), ProductionHost::status_output("Closed"));
  ASSERT_EQ(worker().close_source().status, 200);
  // Read after the step has returned, because its waits move the fake clock too; a time worked out
  // beforehand as start + 42 could be too early for an exact comparison.
  const int64_t closed_at =
      std::chrono::duration_cast<std::chrono::seconds>(host.clock().wall_now().time_since_epoch())
          .count();  // after fmsadmin's own pauses, once it is closed
  // A copy of the state as it is now, kept to compare with the file's content after the second
  // close attempt.
  const Json closed = read_info_from_migration_json(folder)["migration"];
  EXPECT_EQ(closed["out_of_service_at"], closed_at);
  EXPECT_GE(closed_at, testing::FakeClock::kStartOfDay.count() + 42);
  EXPECT_FALSE(closed.contains("back_in_service_at"));

  host.runner().reply(host.status_command(), ProductionHost::status_output("Normal", 2));
  // The clock goes on by 60 seconds so that a time wrongly written by the refused close would
  // differ from the first one and be noticed.
  host.clock().advance(std::chrono::seconds(60));
  EXPECT_EQ(worker().close_source().status, 500);
  EXPECT_EQ(read_info_from_migration_json(folder)["migration"]["out_of_service_at"],
            closed["out_of_service_at"])
      << "a file that was not closed is still in service";
}

TEST_F(MigrationWorkerTest, MoveSourceTakesTheClosedFileIntoTheFolder) {
  // Move source asks fmsadmin for the status first and goes on only when the file is closed; with
  // "Normal" it refuses, as the table of refusals below shows.
  host.runner().reply(host.status_command(), ProductionHost::status_output("Closed"));
  // Has the fake runner carry out the move on the real files. A plain scripted reply would report
  // a result and leave both paths as they were.
  host.move_acts(production(), source_copy());

  EXPECT_EQ(worker().move_source(), message_reply(200, production().string() + " was moved to " +
                                                           source_copy().string() + " properly"));
  EXPECT_FALSE(fs::exists(production()));
  EXPECT_EQ(ProductionHost::content_of(source_copy()), "live data");
}

// A missing production file is answered with 200, not with an error, and not even its status is
// asked for: the list of runs stays empty.
TEST_F(MigrationWorkerTest, MoveSourceWithNothingAtTheProductionPathMovesNothing) {
  fs::remove(production());
  EXPECT_EQ(worker().move_source().status, 200);
  EXPECT_TRUE(host.runner().runs().empty());
}

// Each refusal leaves the production file where it was, with its content, and any copy in
// the folder as it was.
TEST_F(MigrationWorkerTest, MoveSourceRefusalsLeaveTheProductionFileInPlace) {
  struct Case {
    std::string name;
    // Sets the case up and hands back the folder's lock if the case needs it held, otherwise
    // nothing. The caller has to keep the result until the step has run.
    std::function<std::optional<ActiveLock>()> prepare;
    int status;
    // Only the start of the message is compared; what follows it may change without breaking the
    // test.
    std::string message_start;
  };
  // The first five cases are refused before a move is tried. The last passes the status check and
  // reaches the move, which is scripted to answer "denied" with exit code 1 and touches no file,
  // so the production file must still be where it was.
  const std::vector<Case> cases = {
      {"file still open",
       [&] {
         host.runner().reply(host.status_command(), ProductionHost::status_output("Normal"));
         return std::nullopt;
       },
       500, "Invoices.fmp12 is normal; close it before it is moved."},
      {"a source copy stands in the folder",
       [&] {
         std::ofstream(source_copy()) << "earlier copy";
         return std::nullopt;
       },
       500, source_copy().string() + " already holds a copy of the production file"},
      {"the tool runs",
       [&] {
         set_status(migration_protocol::kMigrating);
         return std::nullopt;
       },
       kConflict, "Migration " + folder.id() + " is running"},
      {"the script runs",
       [&] {
         set_status(migration_protocol::kRunningScript);
         return std::nullopt;
       },
       kConflict, "Migration " + folder.id() + " is running"},
      {"another step holds the folder", [&] { return ActiveLock::try_take(folder); }, kConflict,
       "Migration " + folder.id() + " is in progress"},
      {"the move fails",
       [&] {
         host.runner().reply(host.status_command(), ProductionHost::status_output("Closed"));
         host.runner().reply(host.move_command(production(), source_copy()), {"denied", 1});
         return std::nullopt;
       },
       500, production().string() + " was not moved properly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.runner().reset();
    // The copy written by an earlier case would make the later ones fail for the wrong reason.
    // Removing a file that is not there is no error.
    fs::remove(source_copy());
    // Undoes the running status left by the busy cases. It has to come before prepare, which may
    // set a status of its own.
    set_status(migration_protocol::kStartingMigration);
    // Keeps a lock taken by prepare until the end of this round. Without the variable the lock
    // would be released at once and the step would find the folder free; its end of scope also
    // frees the folder for the next case.
    const auto held = c.prepare();
    // Read after prepare, since that may have written the copy. Where there is none, both reads
    // look at the same missing file and still agree, so a copy that the step made by mistake would
    // show.
    const std::string copy_before = ProductionHost::content_of(source_copy());

    const StepReply reply = worker().move_source();

    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.body["message"].get<std::string>().starts_with(c.message_start))
        << reply.body.dump();
    EXPECT_EQ(ProductionHost::content_of(production()), "live data");
    EXPECT_EQ(ProductionHost::content_of(source_copy()), copy_before);
  }
}

// After a cancel the development side may still send its next steps; the production file
// is neither closed nor moved for a run that will not come.
TEST_F(MigrationWorkerTest, ACanceledMigrationsFileIsNeitherClosedNorMoved) {
  set_status(migration_protocol::kCanceled);
  // The status and the move are scripted as they would be for a successful step, so only the
  // canceled state can be the reason for the refusals.
  host.runner().reply(host.status_command(), ProductionHost::status_output("Closed"));
  host.move_acts(production(), source_copy());
  const StepReply refusal = message_reply(
      kConflict, "Migration " + folder.id() + " was canceled; create it again to run it.");
  EXPECT_EQ(worker().close_source(), refusal);
  EXPECT_EQ(worker().move_source(), refusal);
  // Neither step got as far as asking fmsadmin for the file's status.
  EXPECT_TRUE(host.runner().runs().empty());
  EXPECT_EQ(ProductionHost::content_of(production()), "live data");
  EXPECT_FALSE(fs::exists(source_copy()));
}

TEST_F(MigrationWorkerTest, MoveTargetPutsTheMigratedFileAtAnEmptyProductionPath) {
  const fs::path target = folder.target("Invoices.fmp12");
  // Stands in for the earlier move source: the previous file is now the folder's copy and the
  // production path is empty, which move target requires.
  fs::rename(production(), source_copy());
  std::ofstream(target) << "migrated data";
  host.move_acts(target, production());
  EXPECT_EQ(worker().move_target(), message_reply(200, target.string() + " was moved to " +
                                                           production().string() + " properly"));
  EXPECT_EQ(ProductionHost::content_of(production()), "migrated data");
  // The previous file must outlast the move, as it is what a recovery would put back.
  EXPECT_EQ(ProductionHost::content_of(source_copy()), "live data");
  // The folder's records say the migrated file stands there, so that a kill or a recovery
  // can give the previous file back.
  EXPECT_TRUE(read_migration_state(folder).run.target_moved);
}

// Whatever stands at the production path stays there with its content, the target stays
// in the folder, and nothing is run, unless the step gets as far as the move.
TEST_F(MigrationWorkerTest, MoveTargetNeverMovesOverAFileOrWhileTheMigrationIsBusy) {
  const fs::path target = folder.target("Invoices.fmp12");
  struct Case {
    std::string name;
    std::function<std::optional<ActiveLock>()> prepare;
    StepReply expected;
    // Whether any command is expected at the runner at all; true only for the case that gets as
    // far as the move.
    bool moves;
  };
  // In the two busy cases a file stands at the production path as well, yet the expected reply
  // speaks of the migration being busy. This fixes the order of the checks: the migration's state
  // and lock come before the look at the path. The last case clears the path first, so that the
  // move is really tried.
  const std::vector<Case> cases = {
      {"the production file stands there", [] { return std::nullopt; },
       message_reply(kConflict, production().string() + " holds a file; " + target.string() +
                                    " is never moved over it."),
       false},
      {"the tool runs",
       [&] {
         set_status(migration_protocol::kMigrating);
         return std::nullopt;
       },
       message_reply(kConflict,
                     "Migration " + folder.id() + " is running; its files cannot be changed now."),
       false},
      {"another step holds the folder", [&] { return ActiveLock::try_take(folder); },
       message_reply(kConflict, "Migration " + folder.id() +
                                    " is in progress; its files cannot be changed now."),
       false},
      {"the move fails",
       [&] {
         fs::rename(production(), source_copy());
         host.runner().reply(host.move_command(target, production()), {"denied", 1});
         return std::nullopt;
       },
       message_reply(500, target.string() + " was not moved properly"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.runner().reset();
    fs::remove(source_copy());
    // Both files are written anew for every case, because one case renames the production file
    // away and a changed content must not carry over to the next.
    std::ofstream(production()) << "live data";
    std::ofstream(target) << "migrated data";
    set_status(migration_protocol::kStartingMigration);
    const auto held = c.prepare();
    // Taken after prepare, which may have emptied the path: in the last case the comparison says
    // that the failed move put nothing there, in the others that "live data" is still in place.
    const std::string at_production = ProductionHost::content_of(production());

    EXPECT_EQ(worker().move_target(), c.expected);
    EXPECT_EQ(ProductionHost::content_of(production()), at_production);
    EXPECT_EQ(ProductionHost::content_of(target), "migrated data");
    // Holds for the failed move too: a record left behind by it would claim a migrated file at a
    // path where none stands.
    EXPECT_FALSE(read_migration_state(folder).run.target_moved)
        << "no record says the migrated file stands at the production path";
    EXPECT_EQ(host.runner().runs().empty(), !c.moves);
  }
}

// An ended migration's files are its outcome: a step sent again (close source, move
// source, move target) moves nothing, whichever file the production path holds.
TEST_F(MigrationWorkerTest, AnEndedMigrationRefusesTheStepsThatMoveFiles) {
  // Scripted once, ahead of the loop, as no command is expected to use it. The runner is not reset
  // between the rounds either, so a command run for one status would fail the check in the later
  // rounds too.
  host.runner().reply(host.status_command(), ProductionHost::status_output("Closed"));
  host.move_acts(production(), source_copy());
  // Success and failure are treated alike here. A canceled migration is left out because it gets a
  // different message, checked in its own test.
  for (const int ended : {migration_protocol::kUpdateError, migration_protocol::kStalledReverted,
                          migration_protocol::kSucceeded, migration_protocol::kScriptFailed}) {
    SCOPED_TRACE(ended);
    set_status(ended);
    const StepReply refusal =
        message_reply(kConflict, "Migration " + folder.id() + " has ended (status " +
                                     std::to_string(ended) + "); create it again to run it again.");
    EXPECT_EQ(worker().close_source(), refusal);
    EXPECT_EQ(worker().move_source(), refusal);
    // The production path holds a file here, but the reply is the one for an ended migration, so
    // that check has to come before the one for a file in the way.
    EXPECT_EQ(worker().move_target(), refusal);
    EXPECT_TRUE(host.runner().runs().empty());
    EXPECT_EQ(ProductionHost::content_of(production()), "live data");
    EXPECT_FALSE(fs::exists(source_copy()));
  }
}

TEST_F(MigrationWorkerTest, StatusShowsTheStateWithEverySecretMasked) {
  const StepReply reply = worker().get_status(leave_stalled_migration);

  // Stops the test on any other reply: an error without the state would hold no secrets and pass
  // the search below for nothing.
  ASSERT_EQ(reply.status, 200);
  const std::string text = reply.body.dump();
  // The whole reply is searched as text, so a secret is found under whichever key it appears. The
  // last one is searched with its quotes, since a bare k would match ordinary words.
  for (const char* secret : {"prod-admin-secret", "prod-secret", "dev-secret", "\"k\""}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(reply.body["prod"]["server"]["api_key"], "*********");
  EXPECT_EQ(reply.body["migration"]["id"], testing::kMigrationId);
}

TEST_F(MigrationWorkerTest, StatusTellsWhatTheRecoveryLeft) {
  // Plays a recovery that changes the state file while the status is being asked for. The reply
  // must show the new status, so get_status has to read the state after the recovery and not reuse
  // an earlier reading.
  const StallRecovery recover = [](const MigrationFolder& stalled) {
    update_migration_status(stalled, LeavingFrom::before_run_or({}),
                            migration_protocol::kStalledReverted,
                            "Migration timed out and reverted to before migration");
    return true;
  };
  EXPECT_EQ(worker().get_status(recover).body["migration"]["status"],
            migration_protocol::kStalledReverted);
}

TEST_F(MigrationWorkerTest, AFailedRecoveryIsAnErrorReply) {
  // The return type is spelled out because a lambda that only throws would otherwise return void,
  // where a recovery returns a bool. The exception must not leave get_status; its text becomes the
  // error of a 400 reply.
  const StallRecovery failing = [](const MigrationFolder&) -> bool {
    throw Error("Could not open Invoices.fmp12");
  };
  EXPECT_EQ(worker().get_status(failing), error_reply(400, "Could not open Invoices.fmp12"));
}

// The state file is the source of the reply, so without it there is nothing to show; the error
// names the full path that was looked for.
TEST_F(MigrationWorkerTest, StatusWithoutAStateFileIsAnErrorReply) {
  fs::remove(folder.state_file());
  EXPECT_EQ(worker().get_status(leave_stalled_migration),
            error_reply(400, "File " + folder.state_file().string() + " not found."));
}

// Used as a folder name, "../etc" would lead out of the migrations folder. The id is refused
// first, and the folder is checked to be still empty.
TEST(CreateMigration, AnIdThatIsNoUuidCreatesNothing) {
  ProductionHost host;
  EXPECT_EQ(create_migration(host.services(), host.home().files(), "../etc", host.home().payload()),
            message_reply(400, "../etc is not a valid uuid"));
  EXPECT_TRUE(fs::is_empty(host.home().folder().path() / "home" / "migrations"));
}

TEST(CreateMigration, ARefusedPayloadIsAnErrorReply) {
  ProductionHost host;
  Json payload = host.home().payload();
  // Changes a copy of the valid payload in one place only, so the refusal can come from nothing
  // but the path in the file name.
  payload["prod"]["file"]["name"] = "../Invoices.fmp12";
  const StepReply reply =
      create_migration(host.services(), host.home().files(), testing::kMigrationId, payload);
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(reply.body.contains("error"));
  // The same id is used again with the valid payload: a refused attempt must leave nothing behind
  // that stops a corrected one from being created.
  EXPECT_EQ(create_migration(host.services(), host.home().files(), testing::kMigrationId,
                             host.home().payload()),
            message_reply(201, "Migration created."));
}

}  // namespace
}  // namespace quarn::prod
