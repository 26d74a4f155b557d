// The retention of ended migrations' folders: which folders a sweep removes, judged on an
// injected clock against the state file's last change, and the folders it must keep
// however old, above all those that may hold the production file's only copy.
#include "prod/migration_retention.h"

#include <gtest/gtest.h>

#include <functional>

#include "migration_protocol/migration_status.h"
#include "prod/migration_create.h"
#include "prod/migration_folder.h"
#include "prod/state_file.h"
#include "support/fake_clock.h"
#include "support/migration_home.h"

namespace quarn::prod {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
namespace status = migration_protocol;

class MigrationRetentionTest : public ::testing::Test {
 protected:
  MigrationRetentionTest() {
    settings.migration_retention = std::chrono::days(14);
    clock.advance(std::chrono::hours(24 * 365));
  }

  void create() {
    home.folder().write(home.production_file(), "live data");
    create_migration_folder(folder, home.payload(), settings.os.file_type);
  }
  fs::path take_production_file_out() {
    fs::path copy = folder.source_copy("Invoices.fmp12");
    fs::rename(home.production_file(), copy);
    return copy;
  }
  void set_status(int code) {
    update_migration_status(folder, LeavingFrom::before_run_or({}), code, "ended");
  }
  // The production file was closed at `out` and, when `back` is given, opened again then.
  void in_service_record(int64_t out, std::optional<int64_t> back) {
    change_migration_state(folder, [&](RunRecord& run) {
      run.out_of_service(out);
      run.back_in_service_at = back;
    });
  }
  // The migration put its migrated file in place after its source copy was taken out.
  void finished_with_previous_version_kept(int code) {
    const fs::path copy = take_production_file_out();
    home.folder().write(home.production_file(), "migrated");
    record_source_copy(folder, copy);
    change_migration_state(folder, [](RunRecord& run) { run.target_moved = true; });
    set_status(code);
  }
  // The state file last changed `age` before the clock's time of day.
  void ended_ago(std::chrono::seconds age) {
    fs::last_write_time(folder.state_file(),
                        fs::file_time_type::clock::from_sys(clock.wall_now() - age));
  }
  bool swept_away() {
    const std::vector<std::string> removed =
        remove_expired_migrations(settings, home.files(), clock);
    EXPECT_EQ(removed.empty(), fs::exists(folder.path()));
    return !removed.empty() && removed.front() == folder.id();
  }

  testing::MigrationHome home;
  Settings settings = home.settings();
  testing::FakeClock clock;
  MigrationFolder folder{settings, testing::kMigrationId, home.files()};
  std::chrono::seconds retention = settings.migration_retention;
};

TEST_F(MigrationRetentionTest, AnEndedMigrationsFolderGoesAfterTheRetentionTimeOnly) {
  struct Case {
    std::string name;
    std::function<void()> ending;
  };
  const std::vector<Case> cases = {
      {"succeeded, the previous version kept",
       [&] { finished_with_previous_version_kept(status::kSucceeded); }},
      {"script failed, migrated file in place",
       [&] { finished_with_previous_version_kept(status::kScriptFailed); }},
      {"canceled, the previous file given back and open",
       [&] {
         in_service_record(100, 160);
         set_status(status::kCanceled);
         change_migration_state(folder, [](RunRecord& run) { run.previous_file_back(); });
       }},
      {"timed out and reverted, the previous file open again",
       [&] {
         in_service_record(100, 100);
         set_status(status::kStalledReverted);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder.path());
    create();
    home.folder().write(folder.clone("Invoices.fmp12"), "clone");
    c.ending();
    ended_ago(retention - std::chrono::seconds(1));
    EXPECT_FALSE(swept_away());
    ended_ago(retention);
    EXPECT_TRUE(swept_away());
    EXPECT_TRUE(fs::is_regular_file(home.production_file()));
  }
}

// Whatever its age, a folder is kept while its migration has not ended, while something
// works on it, and while it may hold the production file's only copy.
TEST_F(MigrationRetentionTest, KeptHoweverOld) {
  struct Case {
    std::string name;
    std::function<void()> state;
  };
  std::optional<ActiveLock> active;
  const std::vector<Case> cases = {
      {"created, never run", [] {}},
      {"running", [&] { set_status(status::kMigrating); }},
      {"running its script", [&] { set_status(status::kRunningScript); }},
      {"source copy taken out, the run refused (only copy)",
       [&] {
         take_production_file_out();
         set_status(status::kDiskTooSmall);
       }},
      {"canceled with the production file still in the folder (only copy)",
       [&] {
         take_production_file_out();
         set_status(status::kCanceled);
       }},
      {"succeeded, but no file at the production path (only copy)",
       [&] {
         finished_with_previous_version_kept(status::kSucceeded);
         fs::remove(home.production_file());
       }},
      {"succeeded, but a return of the previous file had begun (only copy)",
       [&] {
         finished_with_previous_version_kept(status::kSucceeded);
         change_migration_state(folder, [](RunRecord& run) { run.returning_previous = true; });
       }},
      {"the helper's temporary copy left after a power loss (only copy)",
       [&] {
         set_status(status::kSucceeded);
         home.folder().write(folder.path() / ".quarn-copy-4242-0", "live data");
       }},
      {"a state file that cannot be read",
       [&] { home.folder().write(folder.state_file(), "{broken"); }},
      {"ended, but its rehearsal record cannot be read",
       [&] {
         set_status(status::kSucceeded);
         home.folder().write(folder.path() / "rehearsal.json", "{broken");
       }},
      // The production file out of service, and the status saying so must stay readable.
      {"canceled, the previous file moved back but never opened (the worker died)",
       [&] { set_status(status::kCanceled); }},
      {"canceled, the previous file back but it would not open",
       [&] {
         in_service_record(100, std::nullopt);
         set_status(status::kCanceled);
       }},
      {"failed, the previous file back but it would not open",
       [&] {
         in_service_record(100, std::nullopt);
         set_status(status::kUpdateError);
       }},
      {"failed, opened before the last time it was closed",
       [&] {
         in_service_record(100, 99);
         set_status(status::kUpdateError);
       }},
      {"another request works on it",
       [&] {
         set_status(status::kSucceeded);
         active = ActiveLock::try_take(folder);
       }},
      {"its rehearsal has not ended",
       [&] {
         set_status(status::kSucceeded);
         home.folder().write(folder.path() / "rehearsal.json", R"({"state": "running"})");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    active.reset();
    fs::remove_all(folder.path());
    create();
    c.state();
    ended_ago(retention * 10);
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
      if (entry.is_regular_file()) before[entry.path()] = testing::TempFolder::read(entry.path());
    }
    EXPECT_FALSE(swept_away());
    for (const auto& [file, content] : before) EXPECT_EQ(testing::TempFolder::read(file), content);
  }
}

// The sweep runs at every create and worker start: it judges from the state file before it
// takes any lock, so that a request of another process never meets a held lock of a live
// migration. (A lock taken would create its file.)
TEST_F(MigrationRetentionTest, ALiveOrYoungMigrationsLocksAreNotTaken) {
  struct Case {
    std::string name;
    std::function<void()> state;
    std::chrono::seconds age;
  };
  const std::vector<Case> cases = {
      {"created, never run", [] {}, retention * 10},
      {"running", [&] { set_status(status::kMigrating); }, retention * 10},
      {"ended within the retention time", [&] { set_status(status::kSucceeded); },
       retention - std::chrono::seconds(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder.path());
    create();
    c.state();
    fs::remove(folder.active_lock_file());
    fs::remove(folder.state_lock_file());
    ended_ago(c.age);
    EXPECT_FALSE(swept_away());
    EXPECT_FALSE(stands_at(folder.active_lock_file()));
    EXPECT_FALSE(stands_at(folder.state_lock_file()));
  }
}

TEST_F(MigrationRetentionTest, ARemovalCutShortIsFinishedAndOtherFoldersAreLeftAlone) {
  const fs::path migrations = migrations_folder(settings);
  home.folder().write(migrations / (".removing-" + std::string(testing::kMigrationId)) / "x.fmp12",
                      "clone");
  home.folder().write(migrations / "clones" / "a.fmp12", "kept");
  home.folder().write(migrations / "not-an-id" / "b.json", "{}");
  EXPECT_TRUE(remove_expired_migrations(settings, home.files(), clock).empty());
  EXPECT_FALSE(fs::exists(migrations / (".removing-" + std::string(testing::kMigrationId))));
  EXPECT_TRUE(fs::exists(migrations / "clones" / "a.fmp12"));
  EXPECT_TRUE(fs::exists(migrations / "not-an-id" / "b.json"));
}

}  // namespace
}  // namespace quarn::prod
