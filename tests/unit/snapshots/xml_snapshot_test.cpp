/*
 * Drives a whole snapshot of a database file on real folders, with the clone step and the commands
 * played by scripts. One call checks the name, sees to the repository and the clone, exports the
 * clone as XML, explodes that into the git folder and, for a new history only, commits. The
 * scripts write the files that the next step looks for, so a test can change one script and watch
 * the commands, the log and the temporary folder.
 */
#include "snapshots/xml_snapshot.h"

#include <gtest/gtest.h>

#include "support/error_text.h"
#include "support/fake_command_runner.h"
#include "support/recording_activity_log.h"
#include "support/temp_folder.h"

namespace quarn::snapshots {
namespace {

using Line = testing::RecordingActivityLog::Line;
using testing::error_text;
const std::string kTool = "/fms/bin/FMDeveloperTool";
const std::string kExploder = "/opt/Quarn/tools/exploder";
const fms::AdminCredentials kAccount{"admin", "pw"};

// A snapshot with the runner standing in for the developer tool, the exploder and git, and
// a clone step that writes the clone as the backup routine would: all on real files.
class XmlSnapshotTest : public ::testing::Test {
 protected:
  XmlSnapshotTest() { script_tools(); }

  // The tools succeed: the export writes its XML, the exploder a file, git init a repository.
  void script_tools() {
    tool_writes_xml(true);
    runner_.act({kExploder, temp_.string(), git_folder_.string()}, [&](const process::Command&) {
      // Looked at while the exploder runs, because the snapshot has removed the folder by the time
      // a test could check.
      temp_folder_seen_ = std::filesystem::exists(temp_ / "A.fmp12.xml");
      folder_.write(git_folder_ / "scripts/Start.txt", "<Script/>");
      return process::CommandResult{"Exploded 1 objects", 0};
    });
    runner_.act({"git", "init", git_folder_.string()}, [&](const process::Command&) {
      std::filesystem::create_directories(git_folder_ / ".git");
      return process::CommandResult{"Initialized empty Git repository", 0};
    });
    runner_.reply({"git", "add", "."}, {"", 0});
    runner_.reply({"git", "commit", "-m", "Initial commit"}, {"[main (root-commit)]", 0});
  }

  // The exact words of the export, in order. The tests compare the whole command, and the scripts
  // read the output path from place 6, counted from 0, so a new argument before it would move it.
  process::Command export_command() {
    return {kTool, "--saveAsXML", (temp_ / "A.fmp12").string(),     "admin",
            "pw",  "-t",          (temp_ / "A.fmp12.xml").string(), "-f"};
  }
  void tool_writes_xml(bool writes, const process::CommandResult& result = {"Saved", 0}) {
    // Takes the place of the export scripted before, which is how a test turns the constructor's
    // working tool into a failing one. With writes false and the default result, the tool claims
    // success but leaves no file.
    runner_.act(export_command(), [this, writes, result](const process::Command& command) {
      if (writes) folder_.write(command[6], "<FMSaveAsXML/>");
      return result;
    });
  }
  // An earlier snapshot left this folder, a repository with commits.
  void earlier_snapshot() {
    // An existing .git and a HEAD that resolves are both needed to count as a history; with either
    // one missing the snapshot starts over with git init.
    std::filesystem::create_directories(git_folder_ / ".git");
    runner_.reply({"git", "rev-parse", "--verify", "--quiet", "HEAD"}, {"3f9a1c", 0});
  }
  std::vector<process::Command> commands() {
    std::vector<process::Command> commands;
    for (const auto& run : runner_.runs()) commands.push_back(run.command);
    return commands;
  }
  void snapshot(const std::string& file_name = "A.fmp12") {
    snapshots_.populate_git_folder_for_file(kAccount, file_name, activity_);
  }

  // Declared first, since the paths below are built from it; snapshots_ comes last, since its
  // initialiser reads those paths and the runner.
  testing::TempFolder folder_;
  const std::filesystem::path commits_ = folder_.path() / "commits";
  const std::filesystem::path git_folder_ = commits_ / "A";
  const std::filesystem::path temp_ = folder_.path() / "tmpSnapshot";
  // With false the clone step returns without a file and without an error, which the snapshot has
  // to notice itself.
  bool clone_written_ = true;
  bool temp_folder_seen_ = false;
  std::vector<std::string> clones_;  // file, folder and key of each clone asked for
  testing::FakeCommandRunner runner_;
  testing::RecordingActivityLog activity_;
  XmlSnapshots snapshots_{
      runner_,
      {commits_, kTool, kExploder},
      [this](const fms::AdminCredentials&, const std::string& file_name,
             const std::filesystem::path& folder, ActivityLog&,
             const std::optional<std::string>& ear_key) {
        clones_.push_back(file_name + " " + folder.string() + " " + ear_key.value_or("None"));
        if (clone_written_) folder_.write(folder / file_name, "clone");
      },
      [this] {
        std::filesystem::create_directory(temp_);
        return temp_;
      }};
};

TEST_F(XmlSnapshotTest, TheFirstSnapshotMakesTheHistoryAndRecordsIt) {
  snapshot();

  EXPECT_EQ(clones_, std::vector<std::string>{"A.fmp12 " + temp_.string() + " None"});
  EXPECT_EQ(commands(),
            (std::vector<process::Command>{{"git", "init", git_folder_.string()},
                                           export_command(),
                                           {kExploder, temp_.string(), git_folder_.string()},
                                           {"git", "add", "."},
                                           {"git", "commit", "-m", "Initial commit"}}));
  EXPECT_EQ(testing::TempFolder::read(git_folder_ / ".gitignore"), "*.xml");
  EXPECT_TRUE(temp_folder_seen_) << "the exploder reads the clone's folder with its XML";
  EXPECT_FALSE(std::filesystem::exists(temp_)) << "the clone and its XML are removed";
  EXPECT_TRUE(activity_.lines().empty());
}

TEST_F(XmlSnapshotTest, LaterSnapshotsChangeTheFilesAndRecordNothing) {
  earlier_snapshot();
  snapshot();

  // No add and no commit: the exploded files stay as changes in the working folder, where a diff
  // against the last commit can show them.
  EXPECT_EQ(commands(),
            (std::vector<process::Command>{{"git", "rev-parse", "--verify", "--quiet", "HEAD"},
                                           export_command(),
                                           {kExploder, temp_.string(), git_folder_.string()}}));
  EXPECT_TRUE(std::filesystem::exists(git_folder_ / "scripts/Start.txt"));
  EXPECT_FALSE(std::filesystem::exists(temp_));
}

TEST_F(XmlSnapshotTest, AFolderLeftWithoutItsFirstCommitIsMadeAHistory) {
  struct Case {
    const char* what;
    bool has_repository;
  };
  for (const Case c : {Case{"no repository", false}, Case{"a repository without commits", true}}) {
    // The runs of the case before must not count below, and the scripts are set up afresh.
    runner_.reset();
    script_tools();
    runner_.reply({"git", "rev-parse", "--verify", "--quiet", "HEAD"}, {"", 1});
    std::filesystem::remove_all(git_folder_);
    // Both cases have the folder itself, so its existence alone must not pass for a history. The
    // second also has .git, and there only the failing rev-parse shows that the first commit is
    // missing.
    std::filesystem::create_directories(c.has_repository ? git_folder_ / ".git" : git_folder_);

    snapshot();
    const auto done = commands();
    EXPECT_EQ(
        std::count(done.begin(), done.end(), process::Command{"git", "init", git_folder_.string()}),
        1)
        << c.what;
    EXPECT_EQ(done.back(), (process::Command{"git", "commit", "-m", "Initial commit"})) << c.what;
  }
}

TEST_F(XmlSnapshotTest, TheGitFolderIsTheFileNameWithoutFmp12) {
  EXPECT_EQ(snapshots_.git_folder_for("Invoices.fmp12"), commits_ / "Invoices");
  EXPECT_EQ(snapshots_.git_folder_for("Old.fmp12.fmp12"), commits_ / "Old");
  EXPECT_EQ(snapshots_.git_folder_for("My Sales"), commits_ / "My Sales");
}

TEST_F(XmlSnapshotTest, OnlyAPlainNameNamesAGitFolder) {
  // Without its ending, .fmp12 is an empty name and ..fmp12 a single dot, so both would mean the
  // commits folder itself. A slash, a backslash or a line end is refused too, since the name
  // becomes one folder below commits.
  for (const std::string name :
       {"", ".", "..", ".fmp12", "..fmp12", "../A.fmp12", "x/A.fmp12", "x\\A.fmp12", "A\n.fmp12"}) {
    EXPECT_EQ(error_text([&] { snapshot(name); }), "Invalid file name: " + name) << name;
  }
  // The refusal comes before any effect: no command, no clone and no commits folder.
  EXPECT_TRUE(runner_.runs().empty());
  EXPECT_TRUE(clones_.empty());
  EXPECT_FALSE(std::filesystem::exists(commits_));
}

TEST_F(XmlSnapshotTest, EveryFailureRemovesTheTemporaryFolder) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string expected_error;
  };
  // The cases follow the steps of a snapshot. The exploder case must stay last, because the loop
  // below restores the clone step and the export but not the exploder's script.
  const Case cases[] = {
      {"no clone", [&] { clone_written_ = false; }, "Error cloning A.fmp12"},
      {"export fails",
       [&] {
         tool_writes_xml(false, {"Invalid account or password", 1});
       },
       "Invalid account or password"},
      {"export writes nothing", [&] { tool_writes_xml(false); },
       "Error extracting XML from " + (temp_ / "A.fmp12").string()},
      {"exploder fails",
       [&] {
         runner_.act({kExploder, temp_.string(), git_folder_.string()},
                     [](const process::Command&) {
                       return process::CommandResult{"exploder: Not an FMSaveAsXML document", 1};
                     });
       },
       "exploder: Not an FMSaveAsXML document"},
  };
  for (const Case& c : cases) {
    earlier_snapshot();
    clone_written_ = true;
    tool_writes_xml(true);
    c.arrange();
    EXPECT_EQ(error_text([&] { snapshot(); }), c.expected_error) << c.what;
    EXPECT_FALSE(std::filesystem::exists(temp_)) << c.what;
  }
}

TEST_F(XmlSnapshotTest, TheExportNamesTheKeyLastAndHasTenMinutes) {
  process::Command with_key = export_command();
  // The key adds two words, -e and the key itself, at the very end, so 8 words become 10 and the
  // output path keeps its place at index 6.
  with_key.insert(with_key.end(), {"-e", "ear secret"});
  runner_.act(with_key, [&](const process::Command& command) {
    folder_.write(command[6], "<FMSaveAsXML/>");
    return process::CommandResult{"", 0};
  });
  std::filesystem::create_directories(temp_);
  snapshots_.extract_xml_from_fmp12(kAccount, temp_ / "A.fmp12", temp_ / "A.fmp12.xml", activity_);
  snapshots_.extract_xml_from_fmp12(kAccount, temp_ / "A.fmp12", temp_ / "A.fmp12.xml", activity_,
                                    "ear secret");

  const auto runs = runner_.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].command.size(), 8u);
  EXPECT_EQ(runs[0].command, export_command());
  EXPECT_EQ(runs[1].command.size(), 10u);
  EXPECT_EQ(runs[1].command, with_key);
  for (const auto& run : runs) EXPECT_EQ(run.options.timeout, std::chrono::seconds(600));
}

TEST_F(XmlSnapshotTest, AnExportThatWritesNothingIsReported) {
  tool_writes_xml(false);
  std::filesystem::create_directories(temp_);
  const std::string expected = "Error extracting XML from " + (temp_ / "A.fmp12").string();
  // The tool answers with status 0, so only the missing output file gives the failure away. It is
  // logged once as ERROR and thrown with the same text.
  EXPECT_EQ(error_text([&] {
              snapshots_.extract_xml_from_fmp12(kAccount, temp_ / "A.fmp12", temp_ / "A.fmp12.xml",
                                                activity_);
            }),
            expected);
  EXPECT_EQ(activity_.lines(), (std::vector<Line>{Line{"ERROR", expected}}));

  // A tool that fails says why itself; no line of the export's own.
  activity_.clear();
  tool_writes_xml(false, {"FMDeveloperTool: The file is encrypted", 1});
  EXPECT_EQ(error_text([&] {
              snapshots_.extract_xml_from_fmp12(kAccount, temp_ / "A.fmp12", temp_ / "A.fmp12.xml",
                                                activity_);
            }),
            "FMDeveloperTool: The file is encrypted");
  EXPECT_TRUE(activity_.lines().empty());
}

TEST_F(XmlSnapshotTest, AnExploderThatLeavesNoFolderIsReported) {
  const std::filesystem::path out = folder_.path() / "out";
  // The same command is scripted twice and answered in turn: the first call gets status 0 though
  // out was never made, the second a status of -1 whose text becomes the error.
  runner_.reply({kExploder, "in.xml", out.string()}, {"", 0});
  runner_.reply({kExploder, "in.xml", out.string()}, {"Command timed out", -1});
  const std::string expected = "Error exploding XML from in.xml";
  EXPECT_EQ(error_text([&] { snapshots_.rust_exploder_xml("in.xml", out, activity_); }), expected);
  EXPECT_EQ(activity_.lines(), (std::vector<Line>{Line{"ERROR", expected}}));
  EXPECT_EQ(runner_.runs().back().options.timeout, std::chrono::seconds(600));

  EXPECT_EQ(error_text([&] { snapshots_.rust_exploder_xml("in.xml", out, activity_); }),
            "Command timed out");

  // Only the exploder is tried, so the clone and temporary folder steps can be empty; the clone
  // step takes arguments of any type to fit the expected signature.
  XmlSnapshots without_exploder(
      runner_, {commits_, kTool, std::nullopt}, [](auto&&...) {},
      [] { return std::filesystem::path(); });
  EXPECT_EQ(error_text([&] { without_exploder.rust_exploder_xml("in.xml", out, activity_); }),
            "No exploder is installed on this host");
}

TEST(SnapshotSettings, NameTheInstalledPlaces) {
  Settings settings;
  settings.os = os_settings_for("Linux");
  settings.fmdevelopertool_path =
      "/opt/FileMaker/FileMaker Server/Database Server/bin/FMDeveloperTool";
  settings.rust_exploder_path = settings.os.quarn_home + "/tools/exploder";
  const SnapshotSettings snapshot = snapshot_settings_for(settings);
  // The commits folder is derived from the home folder and has no setting of its own, unlike the
  // two tool paths, which are taken from the settings unchanged.
  EXPECT_EQ(snapshot.commits_folder, std::filesystem::path(settings.os.quarn_home) / "commits");
  EXPECT_EQ(snapshot.developer_tool_path, settings.fmdevelopertool_path);
  EXPECT_EQ(snapshot.exploder_path, settings.rust_exploder_path);
  EXPECT_EQ(diff_template_for(settings),
            std::filesystem::path(settings.os.quarn_home) / "handler/html_templates/diff.html");
}

}  // namespace
}  // namespace quarn::snapshots
