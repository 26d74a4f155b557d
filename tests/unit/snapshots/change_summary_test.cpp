/*
 * Checks how a list of changed files from git becomes a JSON summary with counts per top folder.
 * The first tests pass git's text straight to the summarizer; the later ones run the whole step on
 * a temporary folder, with a fake runner that supplies the output and exit code of the two git
 * commands. No real git is started. Results are mostly compared as text, so the order of keys and
 * the indentation count as part of the answer.
 */
#include "snapshots/change_summary.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_command_runner.h"
#include "support/temp_folder.h"

namespace quarn::snapshots {
namespace {

using Json = nlohmann::ordered_json;

// The keys are inserted in the order the summary prints them. Json is the ordered kind here, so
// another order would change the dumped text and fail the comparisons.
Json counts(int changed, int added, int deleted, int renamed) {
  return {{"changed", changed}, {"added", added}, {"deleted", deleted}, {"renamed", renamed}};
}

TEST(ChangeSummary, GroupsGitsNameStatusListByFirstFolder) {
  struct Case {
    std::string output;
    Json expected;
  };
  const Case cases[] = {
      // A rename within a folder counts once, in that folder.
      {"M\tforms/a.txt\nA\tb.txt\nR100\tscripts/x.txt\tscripts/y.txt\n",
       {{"forms", counts(1, 0, 0, 0)},
        {"root", counts(0, 1, 0, 0)},
        {"scripts", counts(0, 0, 0, 1)}}},
      // A move between folders counts for the folder it left.
      {"R087\tscripts/Old/x.txt\tlayouts/x.txt\nR100\tx.txt\tscripts/x.txt",
       {{"scripts", counts(0, 0, 0, 1)}, {"root", counts(0, 0, 0, 1)}}},
      // Copies and type changes make their group and count nowhere.
      {"C100\ttables/a.txt\ttables/b.txt\nT\tvalue_lists/v.txt",
       {{"tables", counts(0, 0, 0, 0)}, {"value_lists", counts(0, 0, 0, 0)}}},
      // Groups keep the order of their first path; counts add up.
      {"D\tscripts/a.txt\nM\tb.txt\nD\tscripts/c.txt\nA\tscripts/S/d.txt\nM\tc.txt",
       {{"scripts", counts(0, 1, 2, 0)}, {"root", counts(2, 0, 0, 0)}}},
      // Blanks in a path are part of it; a line without a tab or without a path is skipped.
      {"  \nM\tMy Layouts/Main Menu.txt\r\nM only-blanks\nA\t\n\nD\tx.txt\n\n",
       {{"My Layouts", counts(1, 0, 0, 0)}, {"root", counts(0, 0, 1, 0)}}},
      // git quotes a path with unusual characters.
      {"M\t\"scripts/caf\\303\\251.txt\"", {{"scripts", counts(1, 0, 0, 0)}}},
      {"", Json::object()},
      {"\n \n", Json::object()},
  };
  for (const Case& c : cases) {
    const std::string summary = summarize_name_status(c.output);
    // Compares the text and not the parsed value, which also fixes the order of the groups and the
    // indentation of four blanks.
    EXPECT_EQ(summary, c.expected.dump(4)) << c.output;
  }
  EXPECT_EQ(summarize_name_status(""), "{}");
}

TEST(ChangeSummary, BytesThatAreNotUtf8DoNotFailTheSummary) {
  // The byte 0xff cannot occur in UTF-8, and the JSON library's dump throws on such text by
  // default, so the summarizer has to deal with it. How the group is then named is left open: the
  // test asks for one group with the right counts.
  const Json summary = Json::parse(summarize_name_status("M\tfo\xffrms/a.txt"));
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary.begin().value(), counts(1, 0, 0, 0));
}

class GitFolderSummaryTest : public ::testing::Test {
 protected:
  // An empty .git folder is enough to pass for a repository, since the git commands themselves are
  // faked.
  GitFolderSummaryTest() { std::filesystem::create_directories(folder_.path() / "Invoices/.git"); }

  std::string summary() { return git_folder_summary(runner_, folder_.path() / "Invoices"); }
  Json summary_json() { return Json::parse(summary()); }

  // Replies are registered for these exact words, and the first test compares the recorded runs
  // with them, so a changed option in the code must be changed here too.
  const process::Command add_ = {"git", "add", "."};
  const process::Command list_ = {"git", "diff", "--name-status", "HEAD"};
  testing::TempFolder folder_;
  testing::FakeCommandRunner runner_;
};

TEST_F(GitFolderSummaryTest, StagesEveryChangeThenListsItAgainstTheLastCommit) {
  runner_.reply(add_, {"", 0});
  runner_.reply(list_, {"A\tscripts/New.txt\n", 0});

  EXPECT_EQ(summary_json(), Json({{"scripts", counts(0, 1, 0, 0)}}));
  // The order matters: git diff HEAD does not list untracked files, so a new file shows up only
  // after it has been staged.
  const auto runs = runner_.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].command, add_);
  EXPECT_EQ(runs[1].command, list_);
  for (const auto& run : runs) {
    // The folder is given as the working directory, which is also what the "." of git add refers
    // to.
    EXPECT_EQ(run.options.cwd, folder_.path() / "Invoices");
    EXPECT_FALSE(run.options.timeout.has_value());
  }
}

TEST_F(GitFolderSummaryTest, EveryProblemIsAnAnswer) {
  struct Case {
    const char* what;
    // Runs inside the loop, after the reset, so that its replies and removals apply to its own
    // case.
    std::function<void()> arrange;
    Json expected;
  };
  const Case cases[] = {
      {"no folder",
       [&] { std::filesystem::remove_all(folder_.path() / "Invoices"); },
       {{"error", "Folder does not exist"}}},
      {"no repository",
       [&] { std::filesystem::remove_all(folder_.path() / "Invoices/.git"); },
       {{"error", "Folder is not a Git repository"}}},
      {"staging fails",
       [&] {
         // When staging fails, git's output is passed on as details.
         runner_.reply(add_, {"fatal: index.lock exists", 128});
       },
       {{"error", "Git command failed"}, {"details", "fatal: index.lock exists"}}},
      {"no first commit",
       [&] {
         runner_.reply(add_, {"", 0});
         // A failing list gives the error without details, unlike a failing git add, although git
         // printed a message here as well.
         runner_.reply(list_, {"fatal: bad revision 'HEAD'", 128});
       },
       {{"error", "Git command failed"}}},
      {"git missing",
       [&] { runner_.fail_to_start(add_); },
       {{"error", "Git command failed"}, {"details", "Cannot run git"}}},
      {"git vanishes between the two runs",
       [&] {
         runner_.reply(add_, {"", 0});
         // A git that cannot be started is told apart from one that exits with an error, and gives
         // the same answer for either command.
         runner_.fail_to_start(list_);
       },
       {{"error", "Git command failed"}, {"details", "Cannot run git"}}},
  };
  for (const Case& c : cases) {
    runner_.reset();
    // The first two cases delete this folder or its .git, so it is restored before arrange runs;
    // done afterwards, it would undo their setup.
    std::filesystem::create_directories(folder_.path() / "Invoices/.git");
    c.arrange();
    EXPECT_EQ(summary(), c.expected.dump(4)) << c.what;
  }
}

}  // namespace
}  // namespace quarn::snapshots
