// Reading the system's process facts: /proc/<pid>/stat and a `ps -ww` line.
#include <gtest/gtest.h>
#include <unistd.h>

#include "prod/system_migration_services.h"
#include "prod/tool_command.h"
#include "prod/tool_process.h"
#include "support/fake_command_runner.h"
#include "support/migration_home.h"

namespace quarn::prod {
namespace {

// Checks how facts about a running process are read, from the text of /proc/<pid>/stat and from
// two shapes of ps output, and how those facts decide whether a process is a migration's own tool.
// The parsers are pure functions fed with literal lines, and the table's lookup is tried on the
// test process itself and on prepared ps replies. Malformed text must yield no facts at all, never
// half-filled ones. Start times come as one number, and a joined command line must be recognised
// as surely as separate words.
TEST(SystemProcessTable, StateAndStartTimeFollowTheProgramsNameWhateverItHolds) {
  struct Case {
    std::string stat;
    std::optional<std::pair<char, int64_t>> read;
  };
  // Eighteen fields lie between the state, field 3 of the stat line, and the start time, field 22.
  const std::string after_state = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 ";
  // The name may itself hold blanks and brackets: in "42 (a) (b c) Z" the state comes after the
  // last closing bracket, so splitting at blanks or at the first bracket would read the wrong
  // field.
  const std::vector<Case> cases = {
      {"42 (FMDataMigration) S" + after_state + "98765 0 0", std::pair{'S', int64_t{98765}}},
      {"42 (a) (b c) Z" + after_state + "5 0", std::pair{'Z', int64_t{5}}},
      {"42 (short) S 1 2", std::nullopt},
      {"no name at all", std::nullopt},
      {"42 (x) S" + after_state + "notanumber", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(state_and_start_from_stat(c.stat), c.read) << c.stat;
}

TEST(SystemProcessTable, ThisProcessIsFoundLiveAndOwnedByItsAccount) {
  testing::FakeCommandRunner runner;
  SystemProcessTable table(runner);
  const auto self = table.find(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->uid, ::getuid());
  EXPECT_FALSE(self->ended);
  EXPECT_GT(self->start_time, 0);
  EXPECT_FALSE(self->arguments.empty());
  // No process has a negative id, so the lookup must answer nothing.
  EXPECT_FALSE(table.find(-1));
}

TEST(SystemProcessTable, PsLinesGiveProcessUidAndArguments) {
  const auto facts = process_facts_from_ps_line(
      "  4242  1001 /opt/fms/FMDataMigration -src_path /q/m/1/Invoices_source.fmp12");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->pid, 4242);
  EXPECT_EQ(facts->uid, 1001u);
  // ps has lost the borders between words, so the whole command line stays one element, and
  // arguments_joined tells users of the facts not to expect one word per element.
  EXPECT_EQ(
      facts->arguments,
      std::vector<std::string>{"/opt/fms/FMDataMigration -src_path /q/m/1/Invoices_source.fmp12"});
  EXPECT_TRUE(facts->arguments_joined);
  // An empty line, the header, a uid that is no number and a line without a command are each
  // refused.
  for (const char* line : {"", "PID UID COMMAND", "12 x prog", "12 1000"}) {
    EXPECT_FALSE(process_facts_from_ps_line(line)) << line;
  }
}

TEST(SystemProcessTable, PsDetailLinesGiveUidStateStartAndArguments) {
  const auto facts = process_facts_from_ps_detail_line(
      " 4242  501 S    Wed Dec 16 12:56:01 2026     /Fms/FMDataMigration -src_path /q/m/1/a.fmp12");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->pid, 4242);
  EXPECT_EQ(facts->uid, 501u);
  // The date is packed as year, month, day, hour, minute and second, so Dec 16 12:56:01 2026
  // becomes 20261216125601 and later starts compare greater.
  EXPECT_EQ(facts->start_time, 20261216125601);
  EXPECT_FALSE(facts->ended);
  EXPECT_EQ(facts->arguments,
            std::vector<std::string>{"/Fms/FMDataMigration -src_path /q/m/1/a.fmp12"});
  // ps pads a one-digit day with a second blank and may add flags after the state letter; "Z+"
  // still means ended, and day 5 becomes 05 in the number.
  const auto zombie =
      process_facts_from_ps_detail_line("7 501 Z+ Mon Jan  5 01:02:03 2026 (FMDataMigration)");
  ASSERT_TRUE(zombie);
  EXPECT_TRUE(zombie->ended);
  EXPECT_EQ(zombie->start_time, 20260105010203);

  for (const char* line :
       {"", "4242 501 S Wed Dec 16 12:56:01 2026",   // no program
        "4242 501 S Wed Dez 16 12:56:01 2026 prog",  // not the C locale
        "4242 501 S Wed Dec 16 12:56 2026 prog", "x 501 S Wed Dec 16 12:56:01 2026 prog"}) {
    EXPECT_FALSE(process_facts_from_ps_detail_line(line)) << line;
  }
}

// ps shows a command line as one text, and the tool's real path has blanks in it. The
// run's tool reads the source copy in the migration's folder, a rehearsal's tool its copy
// in the rehearsal's folder: a kill of the run never stops the rehearsal, nor the end of a
// rehearsal the run.
TEST(SystemProcessTable, TheRunsAndTheRehearsalsToolAreToldApartAlsoWithBlanksInThePath) {
  const testing::MigrationHome home;
  const MigrationFolder folder(home.settings(), testing::kMigrationId, home.files());
  const std::string tool = migration_tool_program(home.settings()).string();
  // The cases prove nothing about blanks unless the tool's path has one, so the test stops here if
  // the settings change.
  ASSERT_NE(tool.find(' '), std::string::npos) << tool;
  const std::string run = folder.source_copy("Invoices.fmp12").string();
  // Both copies have the same file name, so only the folder can tell the run from the rehearsal.
  const std::string rehearsal =
      (folder.rehearsal_folder() / folder.source_copy("Invoices.fmp12").filename()).string();
  struct Case {
    std::vector<std::string> arguments;
    bool run_tool;
    bool rehearsal_tool;
  };
  // The tool must be the program itself, not a longer name or another program's argument, and the
  // copy must be the value of -src_path: the same path after -clone_path does not count.
  const std::vector<Case> cases = {
      {{tool, "-src_path", run, "-src_account", "admin"}, true, false},
      {{tool, "-src_path", rehearsal, "-src_account", "admin"}, false, true},
      {{tool + "X", "-src_path", run}, false, false},
      {{"/usr/bin/less", tool, "-src_path", run}, false, false},
      {{tool, "-src_path", "/elsewhere/Invoices_source.fmp12", "-clone_path", run}, false, false},
      {{tool, "-clone_path", run}, false, false},
      {{tool}, false, false},
  };
  for (const Case& c : cases) {
    std::string command_line;
    for (const std::string& word : c.arguments)
      command_line += (command_line.empty() ? "" : " ") + word;
    const auto scanned = process_facts_from_ps_line(" 4242 1000 " + command_line);
    const auto detailed =
        process_facts_from_ps_detail_line(" 4242 1000 S Wed Dec 16 12:56:01 2026 " + command_line);
    ASSERT_TRUE(scanned && detailed) << command_line;
    // The third form keeps the words apart, as an argument list would, and must give the same
    // verdict as the two joined forms.
    const ProcessFacts listed{.pid = 4242, .uid = 1000, .start_time = 1, .arguments = c.arguments};
    for (const ProcessFacts& facts : {*scanned, *detailed, listed}) {
      EXPECT_EQ(is_tool_of(facts, 1000, tool, folder, ToolOf::kRun), c.run_tool) << command_line;
      EXPECT_EQ(is_tool_of(facts, 1000, tool, folder, ToolOf::kRehearsal), c.rehearsal_tool)
          << command_line;
    }
  }
}

// Without /proc (macOS) a process is looked up with ps, in the C locale.
TEST(SystemProcessTable, WithoutProcAProcessIsAskedOfPs) {
  testing::FakeCommandRunner runner;
  SystemProcessTable table(runner, "/nonexistent/proc");
  const process::Command ps_of_42 = {
      "env", "LC_ALL=C", "ps", "-ww", "-o", "pid=,uid=,stat=,lstart=,args=", "-p", "42"};
  // The three replies to the same command serve the three lookups of 42 below in this order. The
  // last one names process 43, which must not be taken for 42.
  runner.reply(ps_of_42, {" 42 501 S Wed Dec 16 12:56:01 2026 /Fms/FMDataMigration\n", 0});
  runner.reply(ps_of_42, {"", 1});  // gone: ps lists nothing and fails
  runner.reply(ps_of_42, {" 43 501 S Wed Dec 16 12:56:01 2026 other\n", 0});

  const auto found = table.find(42);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->uid, 501u);
  EXPECT_EQ(found->start_time, 20261216125601);
  EXPECT_FALSE(table.find(42)) << "gone";
  EXPECT_FALSE(table.find(42)) << "only the process asked for";
  EXPECT_FALSE(table.find(0));
}

}  // namespace
}  // namespace quarn::prod
