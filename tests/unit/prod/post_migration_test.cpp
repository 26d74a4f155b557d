// The steps after a successful tool run and the return to the previous file: the script's
// outcomes, and that nothing but the migrated file is ever replaced at the production path.
#include "prod/post_migration.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "migration_protocol/migration_status.h"
#include "support/fake_migration_services.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;

class PostMigration : public ::testing::Test {
 protected:
  // A migration at 51 whose tool has written its target.
  void arrange(testing::MigrationWorld& w, bool script, bool revert) {
    w.payload["migration"]["post_script"]["enabled"] = script;
    w.payload["migration"]["post_script"]["revert_on_failure"] = revert;
    w.payload["migration"]["post_script"]["name"] = "After/Migration 1";
    create_migration_folder(w.folder, w.payload, w.home.settings().os.file_type);
    w.move_source();
    w.write_target();
    update_migration_status(w.folder, LeavingFrom::before_run_or({}),
                            migration_protocol::kMigrating, "running");
  }
  static Json state(const testing::MigrationWorld& w) {
    return read_info_from_migration_json(w.folder);
  }
  static http::HttpResponse script_reply(const std::string& code, const std::string& result) {
    return {200, Json{{"scriptResult", {{"code", code}, {"resultParameter", result}}}}.dump()};
  }
};

TEST_F(PostMigration, ScriptOutcomesAndTheFileInService) {
  struct Case {
    std::string name;
    bool revert;
    std::function<void(testing::FakeHttpClient&)> reply;
    int status;
    std::string message;
    std::string production;
  };
  const std::vector<Case> cases = {
      {"succeeds", false, [](auto& http) { http.reply(script_reply("0", "1")); },
       migration_protocol::kScriptSucceeded,
       "Migration has succeded and the post-migration script has been run. With return message: "
       "Script returned succesfully with 0 status code. Script Result: No message",
       "migrated data"},
      {"returns 0", false, [](auto& http) { http.reply(script_reply("0", "0")); },
       migration_protocol::kScriptFailed,
       "Migration has succeded but the post-migration script has failed with message: Script "
       "returned 0 instead of 1, ",
       "migrated data"},
      {"returns 0, revert", true, [](auto& http) { http.reply(script_reply("0", "0")); },
       migration_protocol::kScriptFailedReverted,
       "Migration has succeeded but the post-migration script has failed, the original source, "
       "pre migration, has been reverted to. Post Migration Script message: Script returned 0 "
       "instead of 1, . ",
       "previous data"},
      {"404", false,
       [](auto& http) {
         http.reply(http::HttpResponse{404, "{}"});
       },
       migration_protocol::kScriptFailed,
       "Migration has succeded but the post-migration script has failed with message: (FM OData "
       "API 400 Error): Either OData access",
       "migrated data"},
      {"time-out", false, [](auto& http) { http.fail("Operation timed out"); },
       migration_protocol::kScriptFailed,
       "Migration has succeded but the post-migration script has failed with message: Exception "
       "occured when running script After%2FMigration%201: Operation timed out",
       "migrated data"},
  };
  for (const Case& c : cases) {
    testing::MigrationWorld w;
    arrange(w, true, c.revert);
    c.reply(w.http);
    post_migration_steps(w.services, w.folder);
    EXPECT_EQ(MigrationState(state(w)).run.status, c.status) << c.name;
    EXPECT_TRUE(state(w)["migration"]["status_message"].get<std::string>().starts_with(c.message))
        << c.name << ": " << state(w)["migration"]["status_message"];
    EXPECT_EQ(w.production_content(), c.production) << c.name;
    EXPECT_EQ(w.hosted.opened.back(), c.production) << c.name;
    EXPECT_FALSE(w.target_left()) << c.name;
  }
}

// The production file is back in service when it is opened again, whichever file that
// is; a file that will not open is not.
TEST_F(PostMigration, TheTimeTheFileIsBackInServiceIsWhenItOpens) {
  struct Case {
    std::string name;
    std::function<void(testing::MigrationWorld&)> end;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"the migrated file", [](auto& w) { post_migration_steps(w.services, w.folder); }, true},
      {"the previous file, after a failure",
       [](auto& w) {
         revert_with_status(w.services, w.folder,
                            LeavingFrom::statuses({migration_protocol::kMigrating}),
                            migration_protocol::kUpdateError,
                            "Migration failed with return code: 3 and message x");
       },
       true},
      {"a file that will not open",
       [](auto& w) {
         w.hosted.open_failure = "busy";
         EXPECT_THROW(post_migration_steps(w.services, w.folder), Error);
       },
       false},
  };
  for (const Case& c : cases) {
    testing::MigrationWorld w;
    arrange(w, false, false);
    change_migration_state(w.folder,
                           [&](RunRecord& run) { run.out_of_service(epoch_seconds(w.clock)); });
    w.clock.advance(std::chrono::minutes(7));
    Clock::WallTimePoint opened_at;
    w.hosted.on_open = [&] { opened_at = w.clock.wall_now(); };
    c.end(w);
    const Json times = state(w)["migration"];
    EXPECT_EQ(times["out_of_service_at"], testing::FakeClock::kStartOfDay.count()) << c.name;
    EXPECT_EQ(times.contains("back_in_service_at"), c.opens) << c.name;
    if (c.opens) {
      EXPECT_EQ(
          times["back_in_service_at"],
          std::chrono::duration_cast<std::chrono::seconds>(opened_at.time_since_epoch()).count())
          << c.name;
      EXPECT_GE(times["back_in_service_at"].get<int64_t>(),
                testing::FakeClock::kStartOfDay.count() + 7 * 60)
          << c.name;
    }
  }
}

TEST_F(PostMigration, TheScriptCallNamesTheScriptEncodedAndHasItsTimeLimit) {
  testing::MigrationWorld w;
  arrange(w, true, false);
  w.http.reply(script_reply("0", "1"));
  post_migration_steps(w.services, w.folder);
  const http::HttpRequest request = w.http.requests().at(0);
  EXPECT_EQ(request.url, std::string("https://") + testing::kProdHost +
                             "/fmi/odata/v4/Invoices/Script.After%2FMigration%201");
  EXPECT_EQ(request.time_limit, w.services.times.script_time_limit);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(request.body)) << "type None, no parameter";
}

TEST_F(PostMigration, AFileStandingAtTheProductionPathIsNeverReplaced) {
  testing::MigrationWorld w;
  arrange(w, false, false);
  w.home.folder().write(w.home.production_file(), "someone's file");
  post_migration_steps(w.services, w.folder);
  EXPECT_EQ(MigrationState(state(w)).run.status, migration_protocol::kUpdateError);
  EXPECT_EQ(w.production_content(), "someone's file");
  EXPECT_TRUE(w.source_left()) << "the previous file stays in the folder";
  EXPECT_NE(state(w)["migration"]["status_message"].get<std::string>().find(
                "The previous file is kept at " + w.folder.source_copy("Invoices.fmp12").string()),
            std::string::npos)
      << state(w)["migration"]["status_message"];
}

// Only a move the state file records makes the file at the production path the migrated
// one. A file put there by someone else while the production file was in the folder (a
// restored backup) is never closed, replaced or opened, and the status says where the
// previous file is kept.
TEST_F(PostMigration, AFileThereWithoutARecordedMoveIsNeverTakenForTheMigratedFile) {
  struct Case {
    std::string name;
    std::function<void(testing::MigrationWorld&)> end;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"the tool failed before writing its target",
       [](auto& w) {
         revert_with_status(w.services, w.folder,
                            LeavingFrom::statuses({migration_protocol::kMigrating}),
                            migration_protocol::kUpdateError,
                            "Migration failed with return code: 3 and message x");
       },
       "Migration failed with return code: 3 and message x"},
      {"the tool ended well without a target",
       [](auto& w) { post_migration_steps(w.services, w.folder); },
       "Migration failed, could not move the target back and open."},
  };
  for (const Case& c : cases) {
    testing::MigrationWorld w;
    w.payload["migration"]["auto_delete_source"] = true;
    arrange(w, false, false);
    std::filesystem::remove(w.folder.target("Invoices.fmp12"));
    w.home.folder().write(w.home.production_file(), "restored backup");
    c.end(w);
    const std::string message = state(w)["migration"]["status_message"].get<std::string>();
    EXPECT_EQ(MigrationState(state(w)).run.status, migration_protocol::kUpdateError) << c.name;
    EXPECT_TRUE(message.starts_with(c.message_start)) << c.name << ": " << message;
    EXPECT_NE(message.find("The previous file is kept at " +
                           w.folder.source_copy("Invoices.fmp12").string()),
              std::string::npos)
        << c.name << ": " << message;
    EXPECT_EQ(w.production_content(), "restored backup") << c.name;
    EXPECT_TRUE(w.source_left()) << c.name;
    EXPECT_TRUE(w.hosted.opened.empty()) << c.name;
    EXPECT_EQ(w.hosted.forced_closes, 0) << c.name;
  }
}

// A kill's return before any run meets the same rule: the file there stays, and the
// return says where the previous file is.
TEST_F(PostMigration, AReturnLeavesAFileThatIsNotTheMigratedOne) {
  testing::MigrationWorld w;
  // No status is set and no move is recorded here, as this is a return before any run.
  w.move_source();
  w.home.folder().write(w.home.production_file(), "restored backup");
  // The result says in back whether the previous file is in production again, and in whereabouts
  // where it is if not. No exception is thrown for a file that stands in the way.
  const FileReturn returned = return_previous_file(w.services, w.folder);
  EXPECT_FALSE(returned.back);
  EXPECT_EQ(returned.whereabouts,
            "the previous file is kept at " + w.folder.source_copy("Invoices.fmp12").string());
  EXPECT_EQ(w.production_content(), "restored backup");
  EXPECT_EQ(w.hosted.forced_closes, 0);
  EXPECT_TRUE(w.hosted.opened.empty());
}

// A recorded move whose target still stands did not happen (a crash before it, or a copy
// across file systems that stopped half way): neither name is replaced.
TEST_F(PostMigration, ARecordedMoveWhoseTargetStillStandsDidNotHappen) {
  testing::MigrationWorld w;
  arrange(w, false, false);
  change_migration_state(w.folder, [](RunRecord& run) { run.target_moved = true; });
  w.home.folder().write(w.home.production_file(), "half a copy");
  post_migration_steps(w.services, w.folder);
  EXPECT_EQ(MigrationState(state(w)).run.status, migration_protocol::kUpdateError);
  EXPECT_EQ(w.production_content(), "half a copy");
  EXPECT_TRUE(w.source_left());
  EXPECT_TRUE(w.hosted.opened.empty());
}

TEST_F(PostMigration, RevertedOnlyWhenThePreviousFileIsBackElseUpdateErrorSayingWhereItIs) {
  testing::MigrationWorld w;
  arrange(w, true, true);
  w.http.reply(script_reply("0", "0"));
  w.hosted.closes = false;  // the migrated file will not close
  post_migration_steps(w.services, w.folder);
  EXPECT_EQ(MigrationState(state(w)).run.status, migration_protocol::kUpdateError);
  EXPECT_EQ(w.production_content(), "migrated data");
  EXPECT_TRUE(w.source_left());
  EXPECT_GE(w.hosted.forced_closes, 1);
  EXPECT_NE(state(w)["migration"]["status_message"].get<std::string>().find(
                ". The previous file is kept at "),
            std::string::npos);
}

// A previous file that is back in place but will not open leaves the production file out
// of service: that is no revert, whatever the ending was, and the status says where it is.
TEST_F(PostMigration, APreviousFileThatWillNotOpenIsNoRevert) {
  const std::string failure = "Incorrect encryption key";
  const auto no_opening = [&failure](testing::MigrationWorld& w) {
    w.hosted.open_failure = failure;
  };
  struct Case {
    std::string name;
    std::function<void(testing::MigrationWorld&)> end;  // the ending that reverts
    std::string message_start;
    bool migrated_file_opens;  // before the failed return
  };
  const std::vector<Case> cases = {
      {"the tool failed",
       [](auto& w) {
         revert_with_status(w.services, w.folder,
                            LeavingFrom::statuses({migration_protocol::kMigrating}),
                            migration_protocol::kUpdateError,
                            "Migration failed with return code: 3 and message x");
       },
       "Migration failed with return code: 3 and message x", false},
      {"the time limit",
       [](auto& w) {
         revert_with_status(
             w.services, w.folder, LeavingFrom::statuses({migration_protocol::kMigrating}),
             migration_protocol::kMigrationTimeout, "Migration timed out (60 seconds).");
       },
       "Migration timed out (60 seconds).", false},
      {"a stall",
       [](auto& w) {
         revert_with_status(w.services, w.folder,
                            LeavingFrom::statuses({migration_protocol::kMigrating}),
                            migration_protocol::kStalledReverted,
                            "Migration timed out and reverted to before migration");
       },
       "Migration timed out and reverted to before migration", false},
      {"the script failed, revert on failure",
       [](auto& w) {
         w.http.reply(script_reply("0", "0"));
         post_migration_steps(w.services, w.folder);
       },
       "Migration has succeeded but the post-migration script has failed, the original source",
       true},
  };
  for (const Case& c : cases) {
    testing::MigrationWorld w;
    arrange(w, true, true);
    if (c.migrated_file_opens) {
      w.hosted.on_open = [&] { no_opening(w); };
    } else {
      no_opening(w);
    }
    EXPECT_THROW(c.end(w), Error) << c.name;
    const std::string message = state(w)["migration"]["status_message"].get<std::string>();
    EXPECT_EQ(MigrationState(state(w)).run.status, migration_protocol::kUpdateError) << c.name;
    EXPECT_TRUE(message.starts_with(c.message_start)) << c.name << ": " << message;
    EXPECT_TRUE(message.ends_with(" The previous file is back at " +
                                  w.home.production_file().string() +
                                  " but could not be opened: " + failure + "."))
        << c.name << ": " << message;
    EXPECT_EQ(w.production_content(), "previous data") << c.name;
    EXPECT_FALSE(w.target_left()) << c.name;
  }
}

// A kill's 73 that comes while the migrated file is being put in service stands, and the
// previous file is put back instead; the script never runs.
TEST_F(PostMigration, ACancelWhileTheTargetIsPutInPlaceReturnsThePreviousFile) {
  for (const bool script : {false, true}) {
    testing::MigrationWorld w;
    arrange(w, script, false);
    w.hosted.on_open = [&w] {
      update_migration_status(w.folder,
                              LeavingFrom::before_run_or({migration_protocol::kMigrating}),
                              migration_protocol::kCanceled, "Migration was canceled by the user.");
    };
    post_migration_steps(w.services, w.folder);
    EXPECT_EQ(MigrationState(state(w)).run.status, migration_protocol::kCanceled) << script;
    EXPECT_EQ(w.production_content(), "previous data") << script;
    EXPECT_EQ(w.hosted.opened, (std::vector<std::string>{"migrated data", "previous data"}))
        << script;
    EXPECT_TRUE(w.http.requests().empty()) << script;
  }
}

TEST_F(PostMigration, AutoDeleteDropsThePreviousFileOnlyAfterSuccess) {
  // The source leaves the folder in both rounds, for different reasons. After success it is
  // deleted; after a failed script it is moved back to production, which the content check below
  // tells apart from a deletion.
  for (const bool script_fails : {false, true}) {
    testing::MigrationWorld w;
    w.payload["migration"]["auto_delete_source"] = true;
    arrange(w, true, true);
    w.http.reply(script_reply("0", script_fails ? "0" : "1"));
    post_migration_steps(w.services, w.folder);
    EXPECT_FALSE(w.source_left()) << script_fails;
    EXPECT_EQ(w.production_content(), script_fails ? "previous data" : "migrated data");
  }
}

TEST_F(PostMigration, ReturningIsSafeToRepeat) {
  testing::MigrationWorld w;
  arrange(w, false, false);
  EXPECT_TRUE(return_previous_file(w.services, w.folder).back);
  // After the first call the folder no longer holds the previous file. The second finds it at the
  // production path and opens it again instead of reporting it as lost.
  EXPECT_TRUE(return_previous_file(w.services, w.folder).back) << "already back: opened again";
  EXPECT_EQ(w.hosted.opened, (std::vector<std::string>{"previous data", "previous data"}));
  // With the file gone from both places, the result is a refusal with a text naming the places
  // searched, not an exception.
  std::filesystem::remove(w.home.production_file());
  const FileReturn lost = return_previous_file(w.services, w.folder);
  EXPECT_FALSE(lost.back);
  EXPECT_NE(lost.whereabouts.find("found neither at"), std::string::npos);
}

// A move across file systems (the migration folder on another one than the server's
// databases) arrives as a new file of the helper's: the server could not write to it.
TEST_F(PostMigration, TheReturnedFileIsMadeHostableBeforeItIsOpened) {
  testing::MigrationWorld w;
  arrange(w, false, false);
  std::vector<std::filesystem::path> hostable_when_opened;
  // The list is copied at the moment of opening. Looking at it after the call would show that the
  // file was made hostable, but not that this came before the opening.
  w.hosted.on_open = [&w, &hostable_when_opened] { hostable_when_opened = w.moves.hostable; };
  ASSERT_TRUE(return_previous_file(w.services, w.folder).back);
  EXPECT_EQ(hostable_when_opened, std::vector{w.home.production_file()});
  EXPECT_EQ(w.production_content(), "previous data");
}

TEST_F(PostMigration, StalledLogCountsAsSuccessOnlyWithSummaryAndEnd) {
  struct Case {
    std::string log;
    bool succeeded;
  };
  // The end line must be the last one: the fourth log has a summary and an end line, but "more"
  // follows, so it doesn't count. The second lacks the summary, and an empty log is no success
  // either.
  for (const Case& c :
       {Case{"a\n== Summary ==\nEnd: done\n", true}, Case{"a\nEnd: failed\n", false},
        Case{"", false}, Case{"== Summary ==\nEnd: x\nmore\n", false}}) {
    testing::MigrationWorld w;
    w.home.folder().write(w.folder.log_file(), c.log);
    EXPECT_EQ(is_stalled_migration_succeeded(w.folder), c.succeeded) << c.log;
  }
}

}  // namespace
}  // namespace quarn::prod
