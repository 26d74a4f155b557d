/*
 * Runs create_migration_folder against real files in a temporary home and checks both its answer
 * and what it leaves on disk. The fixture creates the folder, moves the production file into it by
 * hand, and lets each test shape the state record before asking for a second create. That second
 * call either empties the folder or refuses, and the exact refusal text is compared. Most tests
 * then look at the files again, because a refusal that had already deleted something would lose a
 * production file.
 */
#include "prod/migration_create.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/errors.h"
#include "migration_protocol/migration_status.h"
#include "prod/payload_checks.h"
#include "prod/state_file.h"
#include "support/migration_home.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr const char* kFileType = "filelinux:";

// Follows links. A failed stat is recorded as a test failure but does not stop the test: the
// caller then gets the zeroed struct, so mode and inode read as 0.
struct stat stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// Masks off the file type bits, so a folder whose st_mode is 040700 compares equal to 0700, while
// setuid, setgid and sticky bits would still show.
mode_t mode_of(const fs::path& path) { return stat_of(path).st_mode & 07777; }

// Turns a refusal into its text so that one comparison covers both outcomes: an empty string means
// the call went through. Exceptions that are not an Error pass on and fail the test.
std::string refusal_of(const std::function<void()>& create) {
  try {
    create();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

class MigrationCreateTest : public ::testing::Test {
 protected:
  void create() { create_migration_folder(folder, home.payload(), kFileType); }

  // The state after the move-source step: the production file is in the folder only.
  fs::path take_production_file_out() {
    // Needs the folder created and a file at the production path, or the rename throws. It goes
    // round the move step, so the state holds no record of the copy; tests that need one add it
    // with record_source_copy.
    fs::path copy = folder.source_copy("Invoices.fmp12");
    fs::rename(home.production_file(), copy);
    return copy;
  }

  // The copy's path is part of the text, so a match also proves which file create found.
  std::string only_copy_refusal(const fs::path& copy) const {
    return "Migration " + std::string(testing::kMigrationId) +
           " holds the only copy of the production file (" + copy.string() +
           "); it cannot be created again until that file is back in place.";
  }

  // Must stay declared before the folder, whose initializer uses its settings and files.
  testing::MigrationHome home;
  MigrationFolder folder{home.settings(), testing::kMigrationId, home.files()};
};

// The privileged helper moves files inside the handler's own folders; a production folder
// there would let one migration take another's source copy (its only copy of the
// production file) for its production file.
TEST_F(MigrationCreateTest, AProductionFolderInsideTheHandlersHomeIsRefused) {
  const fs::path quarn_home = home.settings().os.quarn_home;
  const fs::path outside = home.folder().path() / "Databases";
  fs::create_directories(home.folder().path() / "home-beside");
  // The case below goes through this link to an entry "x" that the test does not create, so the
  // check must resolve the link even when the end of the path is missing.
  fs::create_symlink(quarn_home / "migrations", home.folder().path() / "link-to-migrations");
  struct Case {
    std::string folder;
    bool refused;
  };
  // The refused spellings vary a trailing slash, a "." part, the file type prefix and a link. The
  // two accepted ones lie beside the handler's folder, not in it.
  const std::vector<Case> cases = {
      {quarn_home.string(), true},
      {quarn_home.string() + "/", true},
      {(quarn_home / "migrations" / "0b7f0a52-1f7c-4c43-9d1e-6a1ddbd1c5a3").string() + "/", true},
      {(quarn_home / "clones").string(), true},
      {std::string(kFileType) + (quarn_home / "migrations").string() + "/", true},
      {(home.folder().path() / "link-to-migrations" / "x").string(), true},
      {(quarn_home / "." / "migrations").string(), true},
      {(home.folder().path() / "home-beside").string() + "/", false},
      {outside.string() + "/", false},
  };
  for (const Case& c : cases) {
    Json payload = home.payload();
    payload["prod"]["file"]["path"] = c.folder;
    const std::string refusal =
        refusal_of([&] { create_migration_folder(folder, payload, kFileType); });
    EXPECT_EQ(refusal, c.refused ? "prod.file.path must not lie inside the handler's folder " +
                                       quarn_home.string()
                                 : "")
        << c.folder;
    // The folder exists exactly when the payload was accepted, so the refusal comes before
    // anything is made.
    EXPECT_EQ(fs::exists(folder.path()), !c.refused) << c.folder;
    // Clears an accepted case's folder, which would otherwise still exist when a later case is
    // checked.
    fs::remove_all(folder.path());
  }
}

TEST_F(MigrationCreateTest, NewFolderIsPrivateAndHoldsTheStoredPayload) {
  create();
  EXPECT_EQ(mode_of(folder.path()), 0700u);
  EXPECT_EQ(mode_of(folder.state_file()), 0600u);
  EXPECT_EQ(read_info_from_migration_json(folder), payload_to_store(home.payload()));
}

// A rehearsal whose worker died is ended by a read of it, which stops its tool and removes
// its copy: create never empties the folder under it, losing the record of both.
TEST_F(MigrationCreateTest, ARehearsalThatHasNotEndedKeepsTheFolder) {
  create();
  home.folder().write(folder.path() / "rehearsal.json",
                      R"({"state": "running", "tool_pid": 4242})");
  home.folder().write(folder.path() / ".rehearsal" / "Invoices_source.fmp12", "live data copy");
  EXPECT_EQ(refusal_of([&] { create(); }),
            "Migration " + folder.id() +
                " has a rehearsal that has not ended: read its rehearsal (which ends one whose "
                "worker died) and create it again.");
  EXPECT_TRUE(fs::exists(folder.path() / "rehearsal.json"));
  EXPECT_TRUE(fs::exists(folder.path() / ".rehearsal" / "Invoices_source.fmp12"));

  // Replaces just the record and leaves the copy in .rehearsal, so it is the recorded state that
  // decides, not the presence of the copy.
  home.folder().write(folder.path() / "rehearsal.json", R"({"state": "failed"})");
  create();
  EXPECT_FALSE(fs::exists(folder.path() / "rehearsal.json")) << "an ended one goes with the folder";
}

TEST_F(MigrationCreateTest, CreatingAgainEmptiesTheFolderButKeepsItsLockFiles) {
  create();
  home.folder().write(folder.clone("Invoices.fmp12"), "clone");
  home.folder().write(folder.log_file(), "log");
  fs::create_directory(folder.path() / "leftover");
  ::chmod(folder.path().c_str(), 0755);
  { const StateLock lock(folder); }
  { const auto lock = ActiveLock::try_take(folder); }
  // Taken after both locks above were released, since a held active lock would make create refuse.
  // The inode matters because a process with the old lock file open and one opening a recreated
  // file would lock different files and both go ahead.
  const ino_t lock_file = stat_of(folder.active_lock_file()).st_ino;

  create();
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{".active.lock", ".state.lock",
                                          std::string(testing::kMigrationId) + ".json"}));
  EXPECT_EQ(stat_of(folder.active_lock_file()).st_ino, lock_file) << "the same lock file";
  // The mode was loosened to 0755 above, so this shows that create sets it again on an existing
  // folder.
  EXPECT_EQ(mode_of(folder.path()), 0700u);
}

TEST_F(MigrationCreateTest, RefusedWhileTheMigrationIsActive) {
  create();
  const auto active = ActiveLock::try_take(folder);
  // Without the lock held, the refusal below would prove nothing, so the test stops here. The lock
  // lasts until the end of the test.
  ASSERT_TRUE(active);
  home.folder().write(folder.log_file(), "log");
  EXPECT_EQ(refusal_of([&] { create(); }),
            "Migration " + std::string(testing::kMigrationId) +
                " is still in progress and cannot be created again.");
  EXPECT_TRUE(fs::exists(folder.log_file()));
}

TEST_F(MigrationCreateTest, RefusedWhileTheFolderHoldsTheOnlyCopyOfTheProductionFile) {
  home.folder().write(home.production_file(), "live data");
  create();
  const fs::path copy = take_production_file_out();
  for (const std::optional<int> status :
       {std::optional<int>(), std::optional(migration_protocol::kMigrating),
        std::optional(migration_protocol::kUpdateError),
        std::optional(migration_protocol::kCanceled),
        std::optional(migration_protocol::kSucceeded)}) {
    // Sets the status directly, whatever the previous one was. Nothing stands at the production
    // path in this loop, so no status frees the copy, not even success; -1 labels the round
    // without a status.
    change_migration_state(folder, [&](RunRecord& run) { run.status = status; });
    EXPECT_EQ(refusal_of([&] { create(); }), only_copy_refusal(copy)) << status.value_or(-1);
    EXPECT_EQ(testing::TempFolder::read(copy), "live data");
  }
}

TEST_F(MigrationCreateTest, RefusedWhenTheStateCannotTellWhereTheFileBelongs) {
  home.folder().write(home.production_file(), "live data");
  create();
  const fs::path copy = take_production_file_out();
  home.folder().write(home.production_file(), "migrated");
  // The temporary stream truncates the state file and closes at the end of the statement, so
  // create reads the broken text. A file does stand at the production path here: what is lacking
  // is a readable record of how it got there.
  std::ofstream(folder.state_file()) << "{broken";
  EXPECT_EQ(refusal_of([&] { create(); }), only_copy_refusal(copy));
  EXPECT_TRUE(fs::exists(copy));
}

// The records of a migration that put its migrated file in place after the source copy
// was taken out.
void finished_with_records(const MigrationFolder& folder, const fs::path& copy, int status) {
  // Call it once the copy is at its place in the folder and another file stands at the production
  // path, so that the records match the disk.
  record_source_copy(folder, copy);
  change_migration_state(folder, [](RunRecord& run) { run.target_moved = true; });
  update_migration_status(folder, LeavingFrom::before_run_or({}), status, "finished");
}

TEST_F(MigrationCreateTest, KeptSourceCopyOfAFinishedMigrationMayGo) {
  home.folder().write(home.production_file(), "live data");
  create();
  const fs::path copy = take_production_file_out();
  home.folder().write(home.production_file(), "migrated");
  // A failed script is enough of an end: with the move recorded, the copy may go although the
  // migration did not succeed.
  finished_with_records(folder, copy, migration_protocol::kScriptFailed);
  create();
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(testing::TempFolder::read(home.production_file()), "migrated");
}

// "Some file stands at the production path" does not tell that the copy is the previous
// version: only the folder's own records of its moves do.
TEST_F(MigrationCreateTest, AFinishedMigrationsCopyIsKeptUnlessItsRecordsSayItIsThePrevious) {
  // Each case spoils one thing that let the copy go in the test above, and every one must bring
  // back the refusal.
  struct Case {
    std::string name;
    std::function<void(const fs::path& copy)> records;
  };
  const std::vector<Case> cases = {
      {"no record of the migrated file's move",
       [&](const fs::path& copy) {
         record_source_copy(folder, copy);
         update_migration_status(folder, LeavingFrom::before_run_or({}),
                                 migration_protocol::kSucceeded, "done");
       }},
      {"another file than the recorded copy",
       [&](const fs::path& copy) {
         finished_with_records(folder, copy, migration_protocol::kSucceeded);
         // Moved in over the copy, as a move step does: both files exist at once, so the
         // file system cannot hand the newer one the recorded copy's freed inode.
         const fs::path newer = copy.parent_path() / "newer.fmp12";
         home.folder().write(newer, "a newer version moved in later");
         fs::rename(newer, copy);
       }},
      {"a return of the previous file had begun",
       [&](const fs::path& copy) {
         finished_with_records(folder, copy, migration_protocol::kSucceeded);
         change_migration_state(folder, [](RunRecord& run) { run.returning_previous = true; });
       }},
      {"a link at the production path, to the copy itself",
       [&](const fs::path& copy) {
         finished_with_records(folder, copy, migration_protocol::kSucceeded);
         // Removed first because a link cannot be created over an existing name. The production
         // path then still resolves to a file, but deleting the copy would leave the link
         // dangling.
         fs::remove(home.production_file());
         fs::create_symlink(copy, home.production_file());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's copy is still in the folder and would make the create below refuse.
    fs::remove_all(folder.path());
    home.folder().write(home.production_file(), "live data");
    create();
    const fs::path copy = take_production_file_out();
    home.folder().write(home.production_file(), "some file");
    c.records(copy);
    // Read after the records step, since one case replaces the copy's content; the refusal must
    // preserve whatever stands there by then.
    const std::string kept = testing::TempFolder::read(copy);
    EXPECT_EQ(refusal_of([&] { create(); }), only_copy_refusal(copy));
    EXPECT_EQ(testing::TempFolder::read(copy), kept);
  }
}

// A copy across file systems stands under the helper's temporary name until it is renamed
// into place: after a power loss it may be the file's only copy.
TEST_F(MigrationCreateTest, TheHelpersTemporaryCopyIsNeverDeleted) {
  create();
  // No copy stands under the usual source name, so the refusal must come from finding this name,
  // and its text must point to it.
  const fs::path left = folder.path() / ".quarn-copy-4242-0";
  home.folder().write(left, "live data");
  EXPECT_EQ(refusal_of([&] { create(); }), only_copy_refusal(left));
  EXPECT_TRUE(fs::exists(left));
}

TEST_F(MigrationCreateTest, RefusedPayloadTouchesNothing) {
  Json payload = home.payload();
  payload["prod"]["file"]["name"] = "Invoices.txt";
  EXPECT_EQ(refusal_of([&] { create_migration_folder(folder, payload, kFileType); }),
            "prod.file.name must be a file name ending in \".fmp12\"");
  EXPECT_FALSE(fs::exists(folder.path()));
}

TEST_F(MigrationCreateTest, MigrationIdsThatAreNotUuidsNameNoFolder) {
  // The constructor itself throws, before any folder is touched. The last id has the full 36
  // characters with the dashes in place and a slash at the end, so checking length and dashes
  // alone would let it through.
  for (const char* id : {"../../etc", "", "123e4567-e89b-42d3-a456-42661417400/"}) {
    EXPECT_EQ(refusal_of([&] { MigrationFolder(home.settings(), id, home.files()); }),
              std::string(id) + " is not a valid uuid");
  }
}

}  // namespace
}  // namespace quarn::prod
