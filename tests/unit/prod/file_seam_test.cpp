// The file seam's power loss, on which the crash matrix and the upload's crash test rely:
// after lose_unsynced(), a file holds what was synced of it, and a create, rename or
// removal stands only when its folder was synced after it. Also the staged write built on
// the seam, and the seam's own failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "core/errors.h"
#include "prod/staged_file.h"
#include "support/fault_injecting_files.h"
#include "support/temp_folder.h"

namespace quarn::prod {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// What stands at `file` after the power went: its content, or "(nothing)".
std::string what_stands(const fs::path& file) {
  std::error_code error;
  return fs::exists(file, error) ? TempFolder::read(file) : "(nothing)";
}

TEST(FileSeam, APowerLossKeepsWhatWasSyncedAndNothingElse) {
  struct Case {
    std::string name;
    std::function<void(MigrationFiles&, const fs::path& folder)> before_the_loss;
    std::string a_txt;  // what folder/a.txt holds afterwards
    std::string b_txt;
  };
  constexpr mode_t kMode = 0600;
  const auto written = [](MigrationFiles& files, const fs::path& file, std::string_view data,
                          bool synced) {
    auto out = files.create(file, kMode);
    out->append(data);
    if (synced) out->sync();
    out->close();
  };
  const std::vector<Case> cases = {
      {"a synced file whose folder was not synced is gone",
       [&](MigrationFiles& files, const fs::path& folder) {
         written(files, folder / "b.txt", "new", true);
       },
       "old a", "(nothing)"},
      {"a synced file in a synced folder stays",
       [&](MigrationFiles& files, const fs::path& folder) {
         written(files, folder / "b.txt", "new", true);
         files.sync_folder(folder);
       },
       "old a", "new"},
      {"an unsynced file in a synced folder is left empty",
       [&](MigrationFiles& files, const fs::path& folder) {
         written(files, folder / "b.txt", "new", false);
         files.sync_folder(folder);
       },
       "old a", ""},
      {"a rename without the folder's sync is taken back",
       [&](MigrationFiles& files, const fs::path& folder) {
         written(files, folder / "b.txt", "new", true);
         files.rename(folder / "b.txt", folder / "a.txt");
       },
       "old a", "(nothing)"},
      {"a rename after a synced write, the folder synced, stands",
       [&](MigrationFiles& files, const fs::path& folder) {
         written(files, folder / "b.txt", "new", true);
         files.rename(folder / "b.txt", folder / "a.txt");
         files.sync_folder(folder);
       },
       "new", "(nothing)"},
      {"a rename before the write's sync leaves an empty file under the name",
       [&](MigrationFiles& files, const fs::path& folder) {
         written(files, folder / "b.txt", "new", false);
         files.rename(folder / "b.txt", folder / "a.txt");
         files.sync_folder(folder);
       },
       "", "(nothing)"},
      {"a removal without the folder's sync is taken back",
       [&](MigrationFiles& files, const fs::path& folder) { files.remove(folder / "a.txt"); },
       "old a", "(nothing)"},
      {"a removal with the folder's sync stands",
       [&](MigrationFiles& files, const fs::path& folder) {
         files.remove(folder / "a.txt");
         files.sync_folder(folder);
       },
       "(nothing)", "(nothing)"},
      {"a staged file stands whole",
       [&](MigrationFiles& files, const fs::path& folder) {
         replace_whole(files, folder / "a.txt", "new", kMode);
       },
       "new", "(nothing)"},
  };
  for (const Case& c : cases) {
    TempFolder tmp;
    const fs::path folder = tmp.path() / "m";
    testing::FaultInjectingFiles files;
    files.make_folder(folder, 0700);
    files.sync_folder(tmp.path());
    tmp.write(folder / "a.txt", "old a");  // beside the seam: on the disk already
    c.before_the_loss(files, folder);
    files.lose_unsynced();
    EXPECT_EQ(what_stands(folder / "a.txt"), c.a_txt) << c.name;
    EXPECT_EQ(what_stands(folder / "b.txt"), c.b_txt) << c.name;
  }
}

TEST(FileSeam, AFolderMadeWithoutItsParentsSyncIsGoneWithWhatItHolds) {
  TempFolder tmp;
  testing::FaultInjectingFiles files;
  files.make_folder(tmp.path() / "m", 0700);
  replace_whole(files, tmp.path() / "m" / "state.json", "{}", 0600);
  files.lose_unsynced();
  EXPECT_FALSE(fs::exists(tmp.path() / "m"));
}

// A failed write or sync before the rename leaves the old file; one of the folder's sync
// after it leaves the new one (every reader sees it) and is not reported as a failure.
TEST(FileSeam, AStagedWriteFailingLeavesTheOldFileUntilItsRename) {
  struct Case {
    std::string name;
    std::function<void(testing::FaultInjectingFiles&)> fault;
    bool throws;
    std::string stands;
  };
  const std::vector<Case> cases = {
      {"a full disk at the write", [](auto& files) { files.fail_write(1, ENOSPC); }, true, "old"},
      {"EIO at the file's sync", [](auto& files) { files.fail_sync(1); }, true, "old"},
      {"EIO at the folder's sync", [](auto& files) { files.fail_sync(2); }, false, "new"},
  };
  for (const Case& c : cases) {
    TempFolder tmp;
    tmp.write(tmp.path() / "state.json", "old");
    testing::FaultInjectingFiles files;
    c.fault(files);
    std::string failure;
    try {
      replace_whole(files, tmp.path() / "state.json", "new", 0600);
    } catch (const Error& e) {
      failure = e.what();
    }
    EXPECT_EQ(!failure.empty(), c.throws) << c.name << ": " << failure;
    EXPECT_EQ(TempFolder::read(tmp.path() / "state.json"), c.stands) << c.name;
    for (const fs::path& entry : files.list(tmp.path())) {
      EXPECT_EQ(entry.filename(), "state.json") << c.name << ": a temporary file is left";
    }
  }
  TempFolder tmp;
  testing::FaultInjectingFiles files;
  files.fail_write(1, ENOSPC);
  try {
    replace_whole(files, tmp.path() / "state.json", "new", 0600);
    ADD_FAILURE() << "the full disk was not reported";
  } catch (const Error& e) {
    const std::string text = e.what();
    EXPECT_TRUE(
        text.starts_with("Cannot replace " + (tmp.path() / "state.json").string() + ": writing "))
        << text;
    EXPECT_TRUE(text.ends_with(" failed: No space left on device")) << text;
  }
}

}  // namespace
}  // namespace quarn::prod
