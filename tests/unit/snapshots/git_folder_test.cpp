/*
 * Checks how a folder's git history becomes an HTML page. Pure functions escape a diff and place
 * it in a template, while the folder functions run git through a scripted runner on a real
 * temporary folder. A test scripts the answers git will give, calls the function and then, where
 * the order of steps matters, compares the recorded commands. No real git is started, so a test
 * that needs a .git folder creates it itself.
 */
#include "snapshots/git_folder.h"

#include <gtest/gtest.h>

#include "support/error_text.h"
#include "support/fake_command_runner.h"
#include "support/temp_folder.h"

namespace quarn::snapshots {
namespace {

using testing::error_text;

TEST(DiffPage, EveryMarkerCarriesTheDiff) {
  EXPECT_EQ(diff_page("<p><!--DIFF--></p><pre><!--DIFF--></pre>", "-a\n+b\n"),
            "<p>-a\n+b\n</p><pre>-a\n+b\n</pre>");
  // A template without a marker comes back as it is and the diff is dropped; no error tells the
  // caller.
  EXPECT_EQ(diff_page("no marker here", "-a\n"), "no marker here");
  EXPECT_EQ(diff_page("<!--DIFF-->", ""), "");
}

TEST(DiffPage, ADiffHoldingTheMarkerIsNotExpandedAgain) {
  // Replacing in the page as it grows would put the diff into itself, for ever or twice.
  EXPECT_EQ(diff_page("[<!--DIFF-->][<!--DIFF-->]", "+<!--DIFF-->"),
            "[+<\\!--DIFF-->][+<\\!--DIFF-->]");
}

TEST(DiffPage, TheDiffCannotEndItsScriptElement) {
  // Inside a script element the parser reads up to the first closing tag, in upper or lower case
  // and with a space before its bracket. Both closing tags of the diff therefore get a backslash,
  // and the template's own still ends the element.
  const std::string page = diff_page("<script type=\"text/plain\"><!--DIFF--></script>",
                                     "+<script>alert(1)</script>\n-</SCRIPT >\n");
  EXPECT_EQ(page,
            "<script type=\"text/plain\">+<script>alert(1)<\\/script>\n-<\\/SCRIPT >\n</script>");
}

TEST(ScriptElementEscape, MarksOnlyWhatTheParserOrThePageWouldMisread) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The backslash goes right after the "<", and only where "/script" in either case or "!--"
  // follows, perhaps behind a backslash already there. So "</scrip" and "<!-" pass unchanged,
  // while a "<" that already has its backslash gains a second one.
  const Case cases[] = {
      {"</script>", "<\\/script>"},
      {"</ScRiPt", "<\\/ScRiPt"},
      {"<!-- note -->", "<\\!-- note -->"},
      // A backslash after "<" is doubled, so the page gives back exactly what git wrote.
      {"<\\/script> and <\\!--", "<\\\\/script> and <\\\\!--"},
      {"</scrip", "</scrip"},
      {"</style> <b> a < b <", "</style> <b> a < b <"},
      {"<!- <!", "<!- <!"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escaped_for_script_element(c.text), c.expected) << c.text;
  }
}

class GitFolderTest : public ::testing::Test {
 protected:
  std::filesystem::path repository() {
    std::filesystem::create_directories(folder_ / ".git");
    return folder_;
  }
  void has_commit(bool answer) {
    runner_.reply({"git", "rev-parse", "--verify", "--quiet", "HEAD"}, {"", answer ? 0 : 1});
  }
  std::vector<process::Command> commands() {
    std::vector<process::Command> commands;
    for (const auto& run : runner_.runs()) commands.push_back(run.command);
    return commands;
  }

  testing::TempFolder temp_;
  const std::filesystem::path folder_ = temp_.path() / "Invoices";
  const std::filesystem::path template_ = temp_.write("diff.html", "<pre><!--DIFF--></pre>");
  testing::FakeCommandRunner runner_;
};

TEST_F(GitFolderTest, InitialisingWritesAnIgnoreFileForTheExports) {
  runner_.act({"git", "init", folder_.string()}, [&](const process::Command&) {
    std::filesystem::create_directories(folder_ / ".git");
    return process::CommandResult{"Initialized empty Git repository", 0};
  });
  // An ignore file already there is overwritten, not extended: the old rules are gone afterwards.
  temp_.write("Invoices/.gitignore", "old rules\n");
  init_git_folder(runner_, folder_);
  EXPECT_EQ(testing::TempFolder::read(folder_ / ".gitignore"), "*.xml");
  // git init gets the folder as an argument and runs without a working directory, since the folder
  // may not exist yet.
  EXPECT_FALSE(runner_.runs().front().options.cwd.has_value());
}

TEST_F(GitFolderTest, GitsFailuresCarryItsOutput) {
  runner_.reply({"git", "init", folder_.string()}, {"fatal: cannot mkdir", 128});
  EXPECT_EQ(error_text([&] { init_git_folder(runner_, folder_); }), "fatal: cannot mkdir");
  // The ignore file is written only after git init succeeded, so a failed start leaves none.
  EXPECT_FALSE(std::filesystem::exists(folder_ / ".gitignore"));

  runner_.reply({"git", "add", "."}, {"", 0});
  runner_.reply({"git", "commit", "-m", "Initial commit"}, {"nothing to commit", 1});
  EXPECT_EQ(error_text([&] { commit_in_git_folder(runner_, folder_, "Initial commit"); }),
            "nothing to commit");
}

TEST_F(GitFolderTest, CommittingStagesEverythingFirst) {
  runner_.reply({"git", "add", "."}, {"", 0});
  runner_.reply({"git", "commit", "-m", "Design of 16 December"}, {"1 file changed", 0});
  commit_in_git_folder(runner_, folder_, "Design of 16 December");
  EXPECT_EQ(commands(),
            (std::vector<process::Command>{{"git", "add", "."},
                                           {"git", "commit", "-m", "Design of 16 December"}}));
  // "git add ." stages what lies below the working directory, so both commands must run in the
  // folder itself.
  for (const auto& run : runner_.runs()) EXPECT_EQ(run.options.cwd, folder_);
}

TEST_F(GitFolderTest, TheDiffPageShowsChangesSinceTheLastCommitNewFilesIncluded) {
  has_commit(true);
  runner_.reply({"git", "add", "."}, {"", 0});
  runner_.reply({"git", "diff", "HEAD"}, {"+</script>", 0});
  // Staging first is what brings new files in: git diff HEAD leaves out files git does not track.
  EXPECT_EQ(get_diff_html(runner_, repository(), template_), "<pre>+<\\/script></pre>");
  EXPECT_EQ(commands(),
            (std::vector<process::Command>{{"git", "rev-parse", "--verify", "--quiet", "HEAD"},
                                           {"git", "add", "."},
                                           {"git", "diff", "HEAD"}}));

  runner_.reset();
  has_commit(true);
  runner_.reply({"git", "add", "."}, {"fatal: Unable to create index.lock", 128});
  EXPECT_EQ(error_text([&] { get_diff_html(runner_, repository(), template_); }),
            "fatal: Unable to create index.lock");
}

TEST_F(GitFolderTest, BeforeTheFirstCommitTheDiffPageComparesWithTheIndex) {
  has_commit(false);
  // Without a commit there is no HEAD to compare with, so plain git diff is used instead.
  runner_.reply({"git", "diff"}, {"+a", 0});
  EXPECT_EQ(get_diff_html(runner_, repository(), template_), "<pre>+a</pre>");

  // A folder without its own repository is not asked about a repository above it.
  std::filesystem::remove_all(folder_ / ".git");
  runner_.reset();
  runner_.reply({"git", "diff"}, {"fatal: not a git repository", 129});
  EXPECT_EQ(error_text([&] { get_diff_html(runner_, folder_, template_); }),
            "fatal: not a git repository");
  // The missing .git is seen on disk: no rev-parse runs, as git would search the parent folders
  // and could answer for another repository.
  EXPECT_EQ(commands(), (std::vector<process::Command>{{"git", "diff"}}));
}

TEST_F(GitFolderTest, AMissingTemplateFailsTheDiffPage) {
  has_commit(true);
  runner_.reply({"git", "add", "."}, {"", 0});
  runner_.reply({"git", "diff", "HEAD"}, {"+a", 0});
  EXPECT_EQ(error_text([&] { get_diff_html(runner_, repository(), temp_.path() / "none.html"); }),
            "Could not read " + (temp_.path() / "none.html").string());
}

}  // namespace
}  // namespace quarn::snapshots
