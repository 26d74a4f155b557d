// FMDeveloperTool's XML export, the exploder and FMDataMigration of the simulator.
#include "file_tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fmp12_file.h"
#include "sim_world_fixture.h"

namespace quarn::sim {
namespace {
namespace fs = std::filesystem;

// The order matters: the XML test expects TestA under script id 3, which it gets because Startup
// counts as 1 and the folder Tests as 2.
const Json kScripts = {
    {{"name", "Startup"}, {"isFolder", false}},
    {{"name", "Tests"},
     {"isFolder", true},
     {"folderScriptNames", {{{"name", "TestA"}, {"result", "1"}}, {{"name", "-"}}}}}};

// Calls the tools as functions on a simulated world in a temporary folder, so exit codes and both
// output streams can be checked without starting a program. GoogleTest builds a new fixture object
// for each test, so seeded files and injected faults do not carry over.
class SimFileToolsTest : public ::testing::Test {
 protected:
  // The false leaves Sales.fmp12 closed on the server. The XML export depends on that: it fails
  // once the file has been opened.
  void SetUp() override {
    sim_.seed_file(
        "Sales.fmp12", false,
        {{"scripts", kScripts}, {"tables", {{{"name", "Invoices"}, {"fields", {"id"}}}}}});
  }

  struct Run {
    int status;
    std::string out, err;
  };
  // The arguments begin with the first option; there is no program name in front.
  Run developer_tool(std::vector<std::string> arguments) {
    std::ostringstream out, err;
    const int status = run_developer_tool(sim_.world(), arguments, out, err);
    return {status, out.str(), err.str()};
  }
  // The exploder is given no world, just two folders, so a change to the hosted file reaches it
  // through a new XML export.
  Run exploder(const fs::path& source, const fs::path& target) {
    std::ostringstream out, err;
    const int status = run_exploder({source.string(), target.string()}, out, err);
    return {status, out.str(), err.str()};
  }
  Run migration(std::vector<std::string> arguments) {
    std::ostringstream out, err;
    const int status = run_data_migration(sim_.world(), arguments, out, err);
    return {status, out.str(), err.str()};
  }
  fs::path hosted() { return sim_.world().databases() / "Sales.fmp12"; }
  fs::path scratch(const std::string& name) { return sim_.root() / name; }

  testing::SimWorld sim_;
};

TEST_F(SimFileToolsTest, SaveAsXmlChecksAccountKeyAndHostingAndChangesWithTheDesign) {
  const std::string xml = scratch("Sales.xml").string();
  EXPECT_NE(developer_tool({"--saveAsXML", hosted().string(), "dev", "wrong", "-t", xml}).status,
            0);
  ASSERT_EQ(developer_tool({"--saveAsXML", hosted().string(), "dev", "pw", "-t", xml, "-f"}).status,
            0);
  const std::string first = quarn::testing::TempFolder::read(xml);
  EXPECT_NE(first.find("<Script id=\"3\" name=\"TestA\">"), std::string::npos) << first;
  EXPECT_NE(developer_tool({"--saveAsXML", hosted().string(), "dev", "pw", "-t", xml}).status,
            0);  // exists, no -f
  // The posted list replaces the file's scripts rather than adding to them; the exploder test
  // relies on this to make TestA disappear.
  sim_.control("POST", "seed/file-scripts",
               {{"file", "Sales.fmp12"}, {"scripts", {{{"name", "Other"}}}}});
  ASSERT_EQ(developer_tool({"--saveAsXML", hosted().string(), "dev", "pw", "-t", xml, "-f"}).status,
            0);
  // A different text proves that the export is built from the file's present design and not from a
  // fixed sample.
  EXPECT_NE(quarn::testing::TempFolder::read(xml), first);
  // The next export repeats the arguments that have just succeeded, so the open file is the one
  // thing that can make it fail.
  sim_.fmsadmin({"open", "Sales.fmp12", "-y"});
  EXPECT_NE(developer_tool({"--saveAsXML", hosted().string(), "dev", "pw", "-t", xml, "-f"}).status,
            0);
}

TEST_F(SimFileToolsTest, EncryptedFileNeedsTheKey) {
  sim_.seed_file("Vault.fmp12", false, {{"ear_key", "k3y"}});
  const fs::path vault = sim_.world().databases() / "Vault.fmp12";
  const std::string xml = scratch("Vault.xml").string();
  // Account and password are right here, so the refusal comes from the absent key. The run must
  // also leave no Vault.xml behind: the next one has no -f and would fail on an existing target.
  EXPECT_NE(developer_tool({"--saveAsXML", vault.string(), "dev", "pw", "-t", xml}).status, 0);
  EXPECT_EQ(
      developer_tool({"--saveAsXML", vault.string(), "dev", "pw", "-t", xml, "-e", "k3y"}).status,
      0);
}

TEST_F(SimFileToolsTest, ExploderWritesOneFilePerObjectAndDropsRemovedOnes) {
  // The target folder is not created here, so the exploder has to make it along with its
  // subfolders.
  const fs::path folder = scratch("export"), target = scratch("git");
  fs::create_directories(folder);
  ASSERT_EQ(developer_tool({"--saveAsXML", hosted().string(), "dev", "pw", "-t",
                            (folder / "Sales.fmp12.xml").string()})
                .status,
            0);
  const Run first = exploder(folder, target);
  ASSERT_EQ(first.status, 0) << first.err;
  // Script folders become directories, hence scripts/Tests/TestA.txt. The seed names no layout, so
  // layouts/Main.txt rests on the default that a seeded file gets.
  for (const char* file : {"tables/Invoices.txt", "layouts/Main.txt", "scripts/Startup.txt",
                           "scripts/Tests/TestA.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(target / file)) << file;
  }
  fs::create_directories(target / ".git");
  // Written by hand to stand for a file that no object of the export accounts for. The second run
  // drops TestA.txt but must keep this one.
  std::ofstream(target / ".gitignore") << "*.xml";
  // Taken before the second run to show that an object whose text is unchanged is not written
  // again, which would give it a new time.
  const auto before = fs::last_write_time(target / "tables/Invoices.txt");
  sim_.control("POST", "seed/file-scripts",
               {{"file", "Sales.fmp12"}, {"scripts", {{{"name", "Startup"}}}}});
  // The XML file is still there from the first export, so this run needs -f.
  ASSERT_EQ(developer_tool({"--saveAsXML", hosted().string(), "dev", "pw", "-t",
                            (folder / "Sales.fmp12.xml").string(), "-f"})
                .status,
            0);
  const Run second = exploder(folder, target);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_FALSE(fs::exists(target / "scripts/Tests/TestA.txt"));
  EXPECT_TRUE(fs::exists(target / "scripts/Startup.txt"));
  EXPECT_TRUE(fs::exists(target / ".gitignore"));
  EXPECT_EQ(fs::last_write_time(target / "tables/Invoices.txt"), before);
  EXPECT_NE(exploder(scratch("nothing"), target).status, 0);
}

// Migrates between plain copies outside the databases folder, so tests can alter the source or the
// clone without touching the hosted file.
class SimMigrationTest : public SimFileToolsTest {
 protected:
  // The base class must seed first, because both copies are read from the hosted file. The source
  // is a plain copy and the clone goes through clone_of.
  void SetUp() override {
    SimFileToolsTest::SetUp();
    fs::create_directories(scratch("m"));
    write_fmp12(scratch("m/src.fmp12"), read_fmp12(hosted()));
    write_fmp12(scratch("m/clone.fmp12"), clone_of(read_fmp12(hosted())));
  }
  // A value stands directly after its option, and tests replace it by that position. The last four
  // words are flags without a value. The list is built anew on each call, so a test may change its
  // copy.
  std::vector<std::string> arguments() {
    return {"-src_path",
            scratch("m/src.fmp12").string(),
            "-src_account",
            "dev",
            "-src_pwd",
            "pw",
            "-clone_path",
            scratch("m/clone.fmp12").string(),
            "-clone_account",
            "dev",
            "-clone_pwd",
            "pw",
            "-target_path",
            scratch("m/target.fmp12").string(),
            "-v",
            "-ignore_fonts",
            "-rebuildindexes",
            "-reevaluate"};
  }
};

TEST_F(SimMigrationTest, SuccessWritesTheTargetAndTheLogEnds) {
  const Run run = migration(arguments());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("== Summary =="), std::string::npos);
  // Finds the start of the last line. The search begins at size - 2 to step over the final line
  // break: for "a\nEnd: x\n", 9 characters long, it starts at 7, finds the break at 1 and cuts
  // from 2, giving "End: x\n".
  const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
  EXPECT_EQ(last.rfind("End:", 0), 0u) << last;
  const Json target = read_fmp12(scratch("m/target.fmp12"));
  EXPECT_FALSE(target["clone"].get<bool>());
  // The seed gives no record count, so 10 is the default for a seeded table; the migration has to
  // carry it over unchanged.
  EXPECT_EQ(target["records"]["Invoices"], 10);
  const Json runs = sim_.control("GET", "runs/migrations").body;
  // The blank in front matters: the option names -src_pwd and -clone_pwd contain "pw" themselves,
  // so a search without it would match them.
  EXPECT_EQ(runs[0]["command"].get<std::string>().find(" pw"),
            std::string::npos);  // passwords masked
}

TEST_F(SimMigrationTest, ValidationFailures) {
  struct Case {
    std::string option, value;
  };
  // Each case spoils a single value of an otherwise working command line, so the failure can be
  // put down to that option.
  const std::vector<Case> cases = {{"-src_pwd", "wrong"},
                                   {"-clone_account", "nobody"},
                                   {"-clone_path", scratch("m/src.fmp12").string()},  // not a clone
                                   {"-src_path", scratch("m/missing.fmp12").string()}};
  for (const Case& c : cases) {
    // The option must occur in arguments(); otherwise find returns the end and the write lands
    // outside the vector.
    auto words = arguments();
    *(std::find(words.begin(), words.end(), c.option) + 1) = c.value;
    const Run run = migration(words);
    EXPECT_NE(run.status, 0) << c.option;
    EXPECT_EQ(run.out.find("== Summary =="), std::string::npos) << c.option;
    // The cases share one target path, so this also relies on none of the earlier ones having
    // written it.
    EXPECT_FALSE(fs::exists(scratch("m/target.fmp12"))) << c.option;
  }
}

TEST_F(SimMigrationTest, SelectedFailureExitsWithItsCode) {
  sim_.control("POST", "faults/migration", {{"behaviour", "fail"}, {"exit_code", 7}});
  const Run run = migration(arguments());
  EXPECT_EQ(run.status, 7);
  EXPECT_FALSE(fs::exists(scratch("m/target.fmp12")));
  // An unknown behaviour is refused when the fault is set, so a misspelt one cannot quietly leave
  // the tool working normally.
  EXPECT_EQ(sim_.control("POST", "faults/migration", {{"behaviour", "explode"}}).status, 400);
}

TEST_F(SimMigrationTest, OptionsTheToolDoesNotDocumentAreRefused) {
  // These are near misses of real options. The last one begins with -src_pwd, so matching by
  // prefix would wrongly accept it.
  for (const std::string option :
       {"-rebuild_indexes", "-reevaluate_calculations", "-ignore_value_lists", "-src_pwd_x"}) {
    auto words = arguments();
    words.push_back(option);
    const Run run = migration(words);
    EXPECT_EQ(run.status, 2) << option;
    EXPECT_NE(run.out.find("Unknown or incomplete option: " + option), std::string::npos) << option;
    EXPECT_FALSE(fs::exists(scratch("m/target.fmp12"))) << option;
  }
}

// The tool's key rule: the target keeps the source's accounts and encryption key, or takes
// the clone's with -ignore_accounts.
TEST_F(SimMigrationTest, TheTargetKeepsTheSourcesAccountsAndKeyUnlessToldOtherwise) {
  Json source = read_fmp12(scratch("m/src.fmp12"));
  // The file holds the SHA-256 of the key, while -src_key below passes the key itself. The clone
  // gets neither this key nor the extra account, so the two possible origins can be told apart.
  source["encryption"] = {{"key_sha256", sha256_hex("source-key")}};
  source["accounts"].push_back({{"name", "prod-only"}});
  write_fmp12(scratch("m/src.fmp12"), source);
  const Json clone = read_fmp12(scratch("m/clone.fmp12"));
  struct Case {
    bool ignore_accounts;
    // A reference, so source and clone have to outlive the loop; both are locals of the test.
    const Json& kept_from;
  };
  for (const Case& c : {Case{false, source}, Case{true, clone}}) {
    // Both runs write to the same path. Removing a file that does not exist is no error, so the
    // first pass is fine too.
    fs::remove(scratch("m/target.fmp12"));
    auto words = arguments();
    words.insert(words.end(), {"-src_key", "source-key"});
    if (c.ignore_accounts) words.push_back("-ignore_accounts");
    const Run run = migration(words);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const Json target = read_fmp12(scratch("m/target.fmp12"));
    EXPECT_EQ(target["accounts"], c.kept_from["accounts"]) << c.ignore_accounts;
    // With -ignore_accounts the encryption follows the clone as well, not just the accounts.
    EXPECT_EQ(target["encryption"], c.kept_from["encryption"]) << c.ignore_accounts;
  }
}

TEST_F(SimMigrationTest, AFailingToolLeavesAPartialTargetAndSaysWhyOnStandardError) {
  // Without partial_target a failing run leaves no target, as the test of the selected exit code
  // shows; here the fault asks for one.
  sim_.control("POST", "faults/migration",
               {{"behaviour", "fail"},
                {"exit_code", 4},
                {"partial_target", true},
                {"stderr", "out of memory"}});
  const Run run = migration(arguments());
  EXPECT_EQ(run.status, 4);
  EXPECT_TRUE(fs::exists(scratch("m/target.fmp12")));
  EXPECT_NE(run.err.find("out of memory"), std::string::npos) << run.err;
}

TEST_F(SimMigrationTest, ACloneThatWasOpenedIsRefused) {
  Json clone = read_fmp12(scratch("m/clone.fmp12"));
  // The clone flag stays as it was, so the refusal is due to the opened mark alone.
  clone["opened"] = true;
  write_fmp12(scratch("m/clone.fmp12"), clone);
  EXPECT_NE(migration(arguments()).status, 0);
}

}  // namespace
}  // namespace quarn::sim
