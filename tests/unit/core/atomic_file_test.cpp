/*
 * Checks that replace_file_whole swaps a file's content by writing a temporary file and renaming
 * it over the target. The tests look at the outcome on disk: the new content, the mode, the names
 * left in the folder and, on failure, the error text. Each case works in a new temporary folder,
 * so a leftover file shows up in names_in.
 */
#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "support/error_text.h"
#include "support/temp_folder.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // directory_iterator gives no fixed order, so the names are sorted to be comparable.
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& file) {
  // lstat looks at the name itself and does not follow a link. The mask 07777 cuts off the file
  // type and keeps the permission bits.
  struct stat status {};
  EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
  return status.st_mode & 07777;
}

// The process umask set for one test, and put back after it.
class ScopedUmask {
 public:
  // umask() can only be read by setting it, which returns the old value to put back.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(AtomicFile, NewContentReplacesTheOldAndNothingElseIsLeft) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"old content", "new"}, {std::nullopt, "first content"}, {"old", ""}, {"", "x\ny\n"}};
  for (const auto& [old_content, content] : cases) {
    testing::TempFolder folder;
    const fs::path file = folder.path() / "catalog.json";
    if (old_content) folder.write("catalog.json", *old_content);
    replace_file_whole(file, content, 0644);
    EXPECT_EQ(testing::TempFolder::read(file), content);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"catalog.json"});
  }
}

TEST(AtomicFile, FileGetsTheGivenModeLessTheUmaskWhateverItHadBefore) {
  struct Case {
    mode_t mode, mask, expected;
  };
  // A umask takes its bits away: 0664 under 022 gives 0644. The old file has 0666 in each case, so
  // none of the expected modes can come from it.
  const Case cases[] = {{0600, 022, 0600}, {0664, 002, 0664}, {0664, 022, 0644}, {0640, 0, 0640}};
  for (const auto& [mode, mask, expected] : cases) {
    testing::TempFolder folder;
    const fs::path file = folder.write("state.json", "old");
    ::chmod(file.c_str(), 0666);
    const ScopedUmask umask_for_this_case(mask);
    replace_file_whole(file, "new", mode);
    EXPECT_EQ(mode_of(file), expected) << std::oct << mode << " under umask " << mask;
  }
}

TEST(AtomicFile, LinkIsReplacedByTheFileAndWhatItPointedToStaysUntouched) {
  testing::TempFolder folder;
  const fs::path pointed = folder.write("pointed.json", "pointed content");
  const fs::path link = folder.path() / "link.json";
  fs::create_symlink(pointed, link);

  // A rename puts the new file in place of the link's own name and does not follow it.
  replace_file_whole(link, "new", 0644);

  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(testing::TempFolder::read(link), "new");
  EXPECT_EQ(testing::TempFolder::read(pointed), "pointed content");
}

TEST(AtomicFile, FailureNamesTheFileTheStepAndTheReasonAndLeavesNoTemporaryFile) {
  struct Case {
    std::string target;  // below the test's folder
    bool target_is_a_folder;
    std::string step, reason;
  };
  // The first case fails before a temporary file exists, the second after, so it is the second
  // that proves the clean-up.
  const Case cases[] = {
      {"missing/state.json", false, "creating the temporary file", "No such file or directory"},
      {"state.json", true, "renaming", "Is a directory"},
  };
  for (const auto& [target, target_is_a_folder, step, reason] : cases) {
    testing::TempFolder folder;
    const fs::path file = folder.path() / target;
    if (target_is_a_folder) fs::create_directory(file);
    const auto before = names_in(folder.path());

    const std::string error = testing::error_text([&] { replace_file_whole(file, "new", 0644); });

    EXPECT_EQ(error.rfind("Cannot replace " + file.string() + ": " + step, 0), 0u) << error;
    EXPECT_NE(error.find("failed: " + reason), std::string::npos) << error;
    EXPECT_EQ(names_in(folder.path()), before) << target;
  }
}

}  // namespace
}  // namespace quarn
