/*
 * Checks how a migration's state file is created, changed and read back, and when a stalled
 * migration may be claimed for recovery. The tests change the file through the production
 * functions and then read it again, so they judge what was stored and not what a call held in
 * memory. A claim depends on the stored status and start time, on the clock, on the active lock,
 * and on a callback that says whether the tool still runs. Whoever gets a claim holds the active
 * lock through it, so a new status has to be written before the claim is given up. The time rule
 * is also tried alone, on documents built in memory.
 */
#include "prod/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>

#include "core/errors.h"
#include "migration_protocol/migration_status.h"
#include "prod/migration_create.h"
#include "support/fake_clock.h"
#include "support/migration_home.h"
#include "support/state_document.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::seconds;

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. If
// stat fails, the zeroed struct gives 0, so a comparison with 0600 fails as well.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override { create_migration_folder(folder, home.payload(), "filelinux:"); }

  Json state() const { return read_info_from_migration_json(folder); }

  // Sets the status without asking which one it leaves, so a test can start from any status. An
  // empty value returns the migration to the state before its run.
  void set_status(std::optional<int> status) {
    change_migration_state(folder, [&](RunRecord& run) { run.status = status; });
  }

  testing::MigrationHome home;
  // Built from home's settings and files, so home must stay declared above it: members are
  // initialized in the order of their declaration.
  MigrationFolder folder{home.settings(), testing::kMigrationId, home.files()};
  testing::FakeClock clock;
  bool tool_left = true;  // the tool outlived its supervising thread
  // Reads tool_left at each call, so a test can let the tool end halfway by changing the flag.
  ToolRuns tool_runs = [this](const MigrationState&) { return tool_left; };
};

TEST_F(StateFileTest, OperationsWithoutAStateFileFailAndCreateNothing) {
  const MigrationFolder other(home.settings(), "00000000-0000-4000-8000-000000000000",
                              home.files());
  // The folder itself exists, so the failures below come from the absent state file and not from
  // an absent directory.
  std::filesystem::create_directory(other.path());
  const std::string not_found = "File " + other.state_file().string() + " not found.";
  // Turns an Error into its text. An operation that wrongly succeeds gives "no failure", which
  // matches no expected text; an exception of another type leaves the lambda and fails the test.
  const auto failure = [](const auto& operation) {
    try {
      operation();
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(failure([&] { read_info_from_migration_json(other); }), not_found);
  EXPECT_EQ(failure([&] { change_migration_state(other, [](RunRecord&) {}); }), not_found);
  EXPECT_EQ(
      failure([&] { update_migration_status(other, LeavingFrom::before_run_or({}), 73, "x"); }),
      not_found);
  EXPECT_EQ(failure([&] { set_migration_start_time(other, clock); }), not_found);
  EXPECT_FALSE(std::filesystem::exists(other.state_file()));
}

TEST_F(StateFileTest, StateFileThatIsNotJsonFailsWithTheReadersText) {
  // Opening the stream empties the file that SetUp created, so nothing valid is left to read.
  std::ofstream(folder.state_file()) << "{not json";
  EXPECT_THROW(read_info_from_migration_json(folder), Error);
}

TEST_F(StateFileTest, EveryRewriteIsWholeIndentedAndPrivate) {
  EXPECT_EQ(mode_of(folder.state_file()), 0600u);
  ::chmod(folder.state_file().c_str(), 0644);
  update_migration_status(folder, LeavingFrom::before_run_or({}), migration_protocol::kMigrating,
                          "running");
  EXPECT_EQ(mode_of(folder.state_file()), 0600u) << "a rewrite keeps the file private";
  const std::string text = testing::TempFolder::read(folder.state_file());
  // Comparing the whole text also rules out a trailing newline or remains of a longer earlier
  // text. The ordered JSON type keeps the members in file order, so the dump can match exactly.
  EXPECT_EQ(text, state().dump(4));
  EXPECT_NE(text.find("\n    \"migration\": {"), std::string::npos);
}

struct TransitionCase {
  std::optional<int> current;
  // before_run_or also accepts a migration that has no status yet, while statuses accepts the
  // listed ones alone. The first two rows below differ in just this and give opposite results.
  LeavingFrom from;
  bool applied;
};

TEST_F(StateFileTest, StatusChangesOnlyFromTheStatusesTheyName) {
  const TransitionCase cases[] = {
      {std::nullopt, LeavingFrom::before_run_or({migration_protocol::kMigrating}),
       true},  // a kill before the run
      {std::nullopt, LeavingFrom::statuses({migration_protocol::kMigrating}), false},
      {migration_protocol::kMigrating, LeavingFrom::statuses({migration_protocol::kMigrating}),
       true},
      {migration_protocol::kCanceled, LeavingFrom::statuses({migration_protocol::kMigrating}),
       false},  // the thread's outcome after a kill
      {migration_protocol::kSucceeded, LeavingFrom::before_run_or({migration_protocol::kMigrating}),
       false},  // a kill after the end
      {migration_protocol::kRunningScript,
       LeavingFrom::statuses({migration_protocol::kMigrating, migration_protocol::kRunningScript}),
       true},
  };
  for (const auto& [current, from, applied] : cases) {
    set_status(current);
    const StatusChange change =
        update_migration_status(folder, from, migration_protocol::kUpdateError, "failed");
    EXPECT_EQ(change.applied, applied) << current.value_or(-1);
    // The status found is reported whether or not the change was applied, so a refused caller can
    // tell which status stood in its way.
    EXPECT_EQ(change.found, current);
    EXPECT_EQ(MigrationState(state()).run.status,
              applied ? std::optional(migration_protocol::kUpdateError) : current);
    if (applied) {
      EXPECT_EQ(state()["migration"]["status_message"], "failed");
    }
  }
}

// Status changes and the start time are written between the parts of the tool record; each must
// leave the members it does not own as they are.
TEST_F(StateFileTest, ToolRecordIsCarriedAlongByStatusChanges) {
  change_migration_state(folder, [&](RunRecord& run) { run.tool_started(4242, 987654); });
  update_migration_status(folder, LeavingFrom::before_run_or({}), migration_protocol::kMigrating,
                          "running");
  change_migration_state(folder, [&](RunRecord& run) { run.tool.exit_code = -9; });
  set_migration_start_time(folder, clock);
  update_migration_status(folder, LeavingFrom::statuses({migration_protocol::kMigrating}),
                          migration_protocol::kUpdateError, "failed");
  const ToolRecord record = MigrationState(state()).run.tool;
  EXPECT_EQ(record.pid, 4242);
  EXPECT_EQ(record.start_time, 987654);
  EXPECT_EQ(record.exit_code, -9);
  // A second start replaces pid and start time and clears the exit code. Otherwise the -9 of the
  // first tool would be read as the end of the second.
  change_migration_state(folder, [&](RunRecord& run) { run.tool_started(4343, 1); });
  EXPECT_EQ(MigrationState(state()).run.tool.exit_code, std::nullopt)
      << "a new start has no exit yet";
  EXPECT_EQ(state()["prod"], home.payload()["prod"]) << "the payload stays as created";
}

// Returns the bytes as stored, without parsing, since the test below compares member order and
// indentation too.
std::string file_text(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Stored state files are read by every later handler and by administrators: a change
// writes back only the members it changed, a member keeps its place, a new one comes last
// in `migration`, a cleared one goes, and what the handler never wrote (an unknown member,
// a status that is not a number) stays as it was.
TEST_F(StateFileTest, ChangesKeepTheFilesTextButForTheChangedMembers) {
  // Replaces the document from SetUp with one that holds an unknown member and an exit code of the
  // wrong type.
  StateStore(folder).create(
      Json::parse(R"({"prod": {"file": {"name": "A b.fmp12"}}, "migration": {"max_duration": 30, )"
                  R"("note": "kept", "tool_exit_code": "not a number"}})"));
  update_migration_status(folder, LeavingFrom::before_run_or({}), 51, "running");
  change_migration_state(folder, [](RunRecord& run) {
    run.tool_started(4242, 9);
    run.target_moved = true;
    run.out_of_service(100);
    run.back_in_service_at = 101;
  });
  // Undoes part of the change before it: target_moved and back_in_service_at disappear from the
  // file, previous_back comes last, and out_of_service_at goes from 100 to 102 without losing its
  // place.
  change_migration_state(folder, [](RunRecord& run) {
    run.previous_file_back();
    run.out_of_service(102);
  });
  // The odd tool_exit_code survives although tool_started clears the exit code: it was never read
  // as a number, so for the handler there was no code to clear and the member did not change.
  EXPECT_EQ(file_text(folder.state_file()), R"({
    "prod": {
        "file": {
            "name": "A b.fmp12"
        }
    },
    "migration": {
        "max_duration": 30,
        "note": "kept",
        "tool_exit_code": "not a number",
        "status": 51,
        "status_message": "running",
        "tool_pid": 4242,
        "tool_start_time": 9,
        "out_of_service_at": 102,
        "previous_back": true
    }
})");
  const RunRecord run = read_migration_state(folder).run;
  EXPECT_EQ(run.tool.exit_code, std::nullopt) << "a member that is not a number is no exit code";
  EXPECT_FALSE(run.target_moved);
}

// 2.5 seconds are stored as 2: the fraction is cut off, not carried into the next second.
TEST_F(StateFileTest, StartTimeIsTheClocksTimeOfDayInWholeSeconds) {
  clock.advance(std::chrono::milliseconds(2500));
  set_migration_start_time(folder, clock);
  EXPECT_EQ(state()["migration"]["started_at"], testing::FakeClock::kStartOfDay.count() + 2);
}

TEST_F(StateFileTest, StalledAtFiftyOneAfterTheTimeLimitAndTwoMinutesAtFiftyTwoOnceFree) {
  update_migration_status(folder, LeavingFrom::before_run_or({}), migration_protocol::kMigrating,
                          "running");
  // The tool still runs and there is no start to count from, so neither reason for a claim applies
  // yet.
  EXPECT_FALSE(claim_stalled_migration(folder, clock, tool_runs)) << "no started_at yet";
  set_migration_start_time(folder, clock);
  // 30 * 60 + 120 = 1920 seconds after the start, which still counts as in time; the comparison is
  // strict.
  clock.advance(seconds(30 * 60 + 120));
  EXPECT_FALSE(claim_stalled_migration(folder, clock, tool_runs)) << "the last second of the grace";
  clock.advance(seconds(1));
  // The claim is a temporary that ends with this statement and frees the lock, so the refusal that
  // follows is due to the finished status and not to a lock still held.
  EXPECT_TRUE(claim_stalled_migration(folder, clock, tool_runs));

  update_migration_status(folder, LeavingFrom::statuses({migration_protocol::kMigrating}),
                          migration_protocol::kSucceeded, "done");
  EXPECT_FALSE(claim_stalled_migration(folder, clock, tool_runs)) << "a finished migration";
  // Only the script step writes 52, and it holds the active lock until it ends.
  change_migration_state(folder,
                         [](RunRecord& run) { run.status = migration_protocol::kRunningScript; });
  {
    // The lock also keeps out a second taker within the same process, which is why one test can
    // play both the script step and the recovery.
    const auto script_step = ActiveLock::try_take(folder);
    ASSERT_TRUE(script_step);
    EXPECT_FALSE(claim_stalled_migration(folder, clock, tool_runs)) << "the script step is alive";
  }
  EXPECT_TRUE(claim_stalled_migration(folder, clock, tool_runs)) << "52 with its holder gone";
}

// A free lock at 51 means the thread is gone; once its tool is gone too, nothing will ever
// write the outcome, so the migration is taken up without waiting for the time limit.
TEST_F(StateFileTest, StalledAtFiftyOneAtOnceWhenTheToolIsGoneWithItsThread) {
  update_migration_status(folder, LeavingFrom::before_run_or({}), migration_protocol::kMigrating,
                          "running");
  set_migration_start_time(folder, clock);
  EXPECT_FALSE(claim_stalled_migration(folder, clock, tool_runs)) << "the tool keeps its time";
  // The clock stays where it was from here on, so the successful claim below rests on the absent
  // tool and the free lock alone.
  tool_left = false;
  {
    const auto thread_alive = ActiveLock::try_take(folder);
    ASSERT_TRUE(thread_alive);
    EXPECT_FALSE(claim_stalled_migration(folder, clock, tool_runs)) << "its thread waits for it";
  }
  EXPECT_TRUE(claim_stalled_migration(folder, clock, tool_runs));
  // With the tool gone and the lock free, only the final status is left to prevent another claim.
  update_migration_status(folder, LeavingFrom::statuses({migration_protocol::kMigrating}),
                          migration_protocol::kUpdateError, "failed");
  EXPECT_FALSE(claim_stalled_migration(folder, clock, tool_runs)) << "an ended migration";
}

// Zero is a limit of no minutes, not the absence of a limit: 0 + 120 seconds of grace are over at
// 121.
TEST_F(StateFileTest, MaxDurationOfZeroStallsTwoMinutesAfterTheStart) {
  testing::edit_state_document(folder, [](Json& state) { state["migration"]["max_duration"] = 0; });
  update_migration_status(folder, LeavingFrom::before_run_or({}), migration_protocol::kMigrating,
                          "running");
  set_migration_start_time(folder, clock);
  clock.advance(seconds(121));
  EXPECT_TRUE(claim_stalled_migration(folder, clock, tool_runs));
}

// A damaged state file may hold any whole number as the start; the test must neither
// overflow nor call a start at the far end of time stalled.
TEST(StalledByTime, StartTimesAtTheEndsOfTheRangeAreCompared) {
  const auto now = Clock::WallTimePoint(testing::FakeClock::kStartOfDay);
  // Adding 1920 seconds to INT64_MAX would overflow, and so would subtracting INT64_MIN from now;
  // signed overflow is undefined in C++. INT64_MAX - 1920 is the last start whose deadline still
  // fits. The two middle rows give the exact border: 1920 seconds ago is in time, 1921 is stalled.
  const std::pair<int64_t, bool> cases[] = {
      {INT64_MAX, false},
      {INT64_MAX - 1920, false},
      {testing::FakeClock::kStartOfDay.count() - 30 * 60 - 120, false},
      {testing::FakeClock::kStartOfDay.count() - 30 * 60 - 121, true},
      {INT64_MIN, true},
  };
  for (const auto& [started_at, stalled] : cases) {
    const Json state = {{"migration",
                         {{"status", migration_protocol::kMigrating},
                          {"started_at", started_at},
                          {"max_duration", 30}}}};
    EXPECT_EQ(stalled_by_time(MigrationState(state), now), stalled) << started_at;
  }
}

TEST_F(StateFileTest, HeldActiveLockMeansNotStalledAndOnlyOneClaimSucceeds) {
  update_migration_status(folder, LeavingFrom::before_run_or({}), migration_protocol::kMigrating,
                          "running");
  set_migration_start_time(folder, clock);
  // Three hours are far beyond the limit of 1920 seconds, so time is no reason for any refusal
  // below.
  clock.advance(seconds(3 * 3600));
  {
    const auto thread_alive = ActiveLock::try_take(folder);
    ASSERT_TRUE(thread_alive);
    EXPECT_FALSE(claim_stalled_migration(folder, clock, tool_runs));
  }
  // Kept in a variable, so the lock stays taken while the second claim is tried.
  auto first = claim_stalled_migration(folder, clock, tool_runs);
  ASSERT_TRUE(first);
  EXPECT_FALSE(claim_stalled_migration(folder, clock, tool_runs))
      << "a second recovery at the same time";
  // The outcome is written while the first claim is still held. If the lock were freed first,
  // another recovery could find kMigrating and take up the same migration again.
  update_migration_status(folder, LeavingFrom::statuses({migration_protocol::kMigrating}),
                          migration_protocol::kStalledReverted, "reverted");
  // Frees the lock, so the last refusal can only come from the status that the first recovery
  // wrote.
  first.reset();
  EXPECT_FALSE(claim_stalled_migration(folder, clock, tool_runs)) << "the first recovery ended it";
}

TEST_F(StateFileTest, WaitingForTheActiveLockGivesUpAtItsLimitOnTheClock) {
  const auto held = ActiveLock::try_take(folder);
  ASSERT_TRUE(held);
  EXPECT_FALSE(ActiveLock::take_within(folder, clock, std::chrono::seconds(2)));
  // Twenty pauses for a limit of two seconds, or 100 milliseconds each if they are even. The
  // waiting goes through the clock passed in, so a change to the pause length or the limit shows
  // up in this count.
  EXPECT_EQ(clock.pauses().size(), 20u);
}

}  // namespace
}  // namespace quarn::prod
