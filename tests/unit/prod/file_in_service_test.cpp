// The production file after a fault: a worker that dies between two steps of a move, a file
// that will not open, a record that cannot be written. Afterwards the next requests a
// development handler sends (status, kill) find which file stands at the production path,
// put one in service, and never report a success or an open file that is not so.
#include <gtest/gtest.h>

#include "migration_protocol/migration_status.h"
#include "prod/migration_create.h"
#include "prod/migration_kill.h"
#include "prod/post_migration.h"
#include "prod/recovery.h"
#include "prod/state_file.h"
#include "support/fake_migration_services.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr const char* kSucceededLog = "Begin\n== Summary ==\nEnd: done\n";
constexpr pid_t kTool = 4242;
constexpr int64_t kStart = 777;

// A migration at `status` whose tool succeeded and whose migrated file was put in place,
// the previous file waiting in the folder.
void migrated_file_in_service(testing::MigrationWorld& w, int status) {
  w.move_source();
  update_migration_status(w.folder, LeavingFrom::before_run_or({}), status, "running");
  set_migration_start_time(w.folder, w.clock);
  change_migration_state(w.folder, [](RunRecord& run) { run.target_moved = true; });
  w.home.folder().write(w.home.production_file(), "migrated data");
  w.home.folder().write(w.folder.log_file(), kSucceededLog);
}

// The worker dies right after the move from `from`'s name.
void dies_after_moving(testing::MigrationWorld& w, const fs::path& from) {
  w.moves.after_move = [from](const fs::path& moved, const fs::path&) {
    if (moved == from) throw testing::ProcessDied{};
  };
}

void stall(testing::MigrationWorld& w) {
  w.clock.advance(std::chrono::minutes(30) + std::chrono::seconds(121));
}

Json state_of(const testing::MigrationWorld& w) { return read_info_from_migration_json(w.folder); }
std::string message_of(const testing::MigrationWorld& w) {
  return state_of(w)["migration"]["status_message"].get<std::string>();
}

// The worker died between moving the previous file back and any record after it: the next
// status request knows the production path holds the previous file, and never opens it as
// the migrated one.
TEST(FileInService, AReturnCutShortAfterItsMoveIsFinishedNotTakenForASuccess) {
  struct Case {
    std::string name;
    int status;  // where the return began
    int ends_in;
  };
  const std::vector<Case> cases = {
      {"the thread's revert after the tool", migration_protocol::kMigrating,
       migration_protocol::kStalledReverted},
      {"a failed script's revert", migration_protocol::kRunningScript,
       migration_protocol::kScriptFailedReverted},
  };
  for (const Case& c : cases) {
    testing::MigrationWorld w;
    migrated_file_in_service(w, c.status);
    dies_after_moving(w, w.folder.source_copy("Invoices.fmp12"));
    EXPECT_THROW(revert_with_status(w.services, w.folder, LeavingFrom::statuses({c.status}),
                                    migration_protocol::kUnexpectedError, "reverting"),
                 testing::ProcessDied)
        << c.name;
    ASSERT_EQ(w.production_content(), "previous data") << c.name;
    w.moves.after_move = nullptr;
    stall(w);

    EXPECT_TRUE(recover_stalled_migration(w.services, w.folder)) << c.name;
    EXPECT_EQ(MigrationState(state_of(w)).run.status, c.ends_in) << c.name << ": " << message_of(w);
    EXPECT_EQ(w.production_content(), "previous data") << c.name;
    EXPECT_EQ(w.hosted.opened, std::vector<std::string>{"previous data"}) << c.name;
  }
}

// The migrated file will not open after a stalled success: the recovery ends as the
// supervising thread would, with the previous file back in service and a final status.
TEST(FileInService, AStalledSuccessWhoseMigratedFileWillNotOpenEndsIn72) {
  testing::MigrationWorld w;
  w.move_source();
  w.write_target();
  update_migration_status(w.folder, LeavingFrom::before_run_or({}), migration_protocol::kMigrating,
                          "running");
  set_migration_start_time(w.folder, w.clock);
  w.home.folder().write(w.folder.log_file(), kSucceededLog);
  w.hosted.will_not_open = {"migrated data"};
  stall(w);

  EXPECT_TRUE(recover_stalled_migration(w.services, w.folder));
  EXPECT_EQ(MigrationState(state_of(w)).run.status, migration_protocol::kUnexpectedError);
  EXPECT_EQ(message_of(w),
            "Migration failed with exception: The file will not open: migrated data");
  EXPECT_EQ(w.production_content(), "previous data");
  EXPECT_EQ(w.hosted.opened, std::vector<std::string>{"previous data"});
  EXPECT_FALSE(recover_stalled_migration(w.services, w.folder)) << "ended";
}

// A kill whose returned file will not open says the file is out of service; once the file
// opens, a later kill or a status request finishes the return.
TEST(FileInService, AKillWhoseReturnedFileWillNotOpenIsFinishedLater) {
  struct Case {
    std::string name;
    std::function<bool(testing::MigrationWorld&)> finish;  // true when it returned the file
  };
  const std::vector<Case> cases = {
      {"a second kill", [](auto& w) { return kill_migration(w.services, w.folder).status == 200; }},
      {"a status request", [](auto& w) { return recover_stalled_migration(w.services, w.folder); }},
  };
  for (const Case& c : cases) {
    testing::MigrationWorld w;
    w.move_source();
    w.hosted.will_not_open = {"previous data"};
    EXPECT_THROW(kill_migration(w.services, w.folder), Error) << c.name;
    EXPECT_EQ(MigrationState(state_of(w)).run.status, migration_protocol::kCanceled) << c.name;
    EXPECT_EQ(message_of(w), "Migration was canceled by the user. The previous file is back at " +
                                 w.home.production_file().string() +
                                 " but could not be opened: The file will not open: previous "
                                 "data.")
        << c.name;

    w.hosted.will_not_open.clear();
    EXPECT_TRUE(c.finish(w)) << c.name;
    EXPECT_EQ(w.hosted.opened, std::vector<std::string>{"previous data"}) << c.name;
    EXPECT_EQ(message_of(w), "Migration was canceled by the user.") << c.name;
    EXPECT_EQ(kill_migration(w.services, w.folder).status, 404) << c.name << ": nothing left";
  }
}

// The kill's worker died before the previous file was open: the status said so all along,
// and the next status request finishes the return.
TEST(FileInService, AKillCutShortIsFinishedByTheNextStatusRequest) {
  testing::MigrationWorld w;
  w.move_source();
  dies_after_moving(w, w.folder.source_copy("Invoices.fmp12"));
  EXPECT_THROW(kill_migration(w.services, w.folder), testing::ProcessDied);
  EXPECT_EQ(MigrationState(state_of(w)).run.status, migration_protocol::kCanceled);
  EXPECT_EQ(message_of(w), kCancelingText) << "not yet the text of a file back in service";
  w.moves.after_move = nullptr;

  EXPECT_TRUE(recover_stalled_migration(w.services, w.folder));
  EXPECT_EQ(w.hosted.opened, std::vector<std::string>{"previous data"});
  EXPECT_EQ(message_of(w), "Migration was canceled by the user.");
  EXPECT_FALSE(recover_stalled_migration(w.services, w.folder)) << "taken up once";
}

// The run's worker died after the tool started but before 51: a kill finds the recorded
// tool and stops it before the previous file goes back into service.
TEST(FileInService, AKillBeforeAnyStatusStopsTheRecordedTool) {
  testing::MigrationWorld w;
  w.move_source();
  change_migration_state(w.folder, [&](RunRecord& run) { run.tool_started(kTool, kStart); });
  w.processes.processes[kTool] = {.pid = kTool,
                                  .uid = w.services.service_uid,
                                  .start_time = kStart,
                                  .arguments = {"/opt/fms/FMDataMigration", "-src_path",
                                                w.folder.source_copy("Invoices.fmp12").string()}};
  EXPECT_EQ(kill_migration(w.services, w.folder).status, 200);
  EXPECT_EQ(w.processes.signals, (std::vector<std::pair<pid_t, int>>{{-kTool, SIGKILL}}));
  EXPECT_EQ(w.hosted.opened, std::vector<std::string>{"previous data"});
}

// Records written after a file is opened only inform: one that cannot be written neither
// leaves the file closed nor undoes a success.
TEST(FileInService, ARecordThatCannotBeWrittenLeavesTheFileInService) {
  {
    testing::MigrationWorld w;
    w.payload["migration"]["post_script"]["enabled"] = false;
    create_migration_folder(w.folder, w.payload, w.home.settings().os.file_type);
    w.move_source();
    w.write_target();
    update_migration_status(w.folder, LeavingFrom::before_run_or({}),
                            migration_protocol::kMigrating, "running");
    const testing::FailingStateWrite fails(
        w.files, [](const Json& data) { return data["migration"].contains("back_in_service_at"); });
    post_migration_steps(w.services, w.folder);
    EXPECT_TRUE(fails.failed());
    EXPECT_EQ(MigrationState(state_of(w)).run.status, migration_protocol::kSucceeded);
    EXPECT_EQ(w.production_content(), "migrated data");
    EXPECT_EQ(w.hosted.forced_closes, 0);
  }
  {
    testing::MigrationWorld w;
    migrated_file_in_service(w, migration_protocol::kMigrating);
    // The first write that no longer says the migrated file is in place.
    const testing::FailingStateWrite fails(w.files, [](const Json& data) {
      return data["migration"].value("status", 0) == migration_protocol::kMigrating &&
             !data["migration"].contains("target_moved");
    });
    revert_with_status(w.services, w.folder,
                       LeavingFrom::statuses({migration_protocol::kMigrating}),
                       migration_protocol::kMigrationTimeout, "Migration timed out (60 seconds).");
    EXPECT_TRUE(fails.failed());
    EXPECT_EQ(w.hosted.opened, std::vector<std::string>{"previous data"});
    EXPECT_EQ(MigrationState(state_of(w)).run.status, migration_protocol::kMigrationTimeout)
        << message_of(w);
  }
}

// Texts that join a status text and where the previous file is read as sentences.
TEST(FileInService, WhereThePreviousFileIsFollowsTheStatusTextAsASentence) {
  for (const std::string& message :
       {std::string("Migration failed, could not move the target back and open."),
        script_reverted_text("its outcome is unknown"),
        std::string("Migration timed out and reverted to before migration")}) {
    testing::MigrationWorld w;
    w.move_source();
    update_migration_status(w.folder, LeavingFrom::before_run_or({}),
                            migration_protocol::kMigrating, "running");
    w.home.folder().write(w.home.production_file(), "restored backup");
    revert_with_status(w.services, w.folder,
                       LeavingFrom::statuses({migration_protocol::kMigrating}),
                       migration_protocol::kScriptFailedReverted, message);
    std::string expected = message;
    while (expected.ends_with(' ')) expected.pop_back();
    if (!expected.ends_with('.')) expected += '.';
    EXPECT_EQ(message_of(w), expected + " The previous file is kept at " +
                                 w.folder.source_copy("Invoices.fmp12").string() + ".");
  }
}

}  // namespace
}  // namespace quarn::prod
