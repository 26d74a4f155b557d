// Reading the system's process facts: /proc/<pid>/stat and a `ps -ww` line.
#include <gtest/gtest.h>
#include <unistd.h>

#include "prod/system_migration_services.h"
#include "support/fake_command_runner.h"

namespace quarn::prod {
namespace {

TEST(SystemProcessTable, StateAndStartTimeFollowTheProgramsNameWhateverItHolds) {
  struct Case {
    std::string stat;
    std::optional<std::pair<char, int64_t>> read;
  };
  const std::string after_state = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 ";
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
  EXPECT_FALSE(table.find(-1));
}

TEST(SystemProcessTable, PsLinesGiveProcessUidAndArguments) {
  const auto facts = process_facts_from_ps_line(
      "  4242  1001 /opt/fms/FMDataMigration -src_path /q/m/1/Invoices_source.fmp12");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->pid, 4242);
  EXPECT_EQ(facts->uid, 1001u);
  EXPECT_EQ(facts->arguments, (std::vector<std::string>{"/opt/fms/FMDataMigration", "-src_path",
                                                        "/q/m/1/Invoices_source.fmp12"}));
  for (const char* line : {"", "PID UID COMMAND", "12 x prog", "12 1000"}) {
    EXPECT_FALSE(process_facts_from_ps_line(line)) << line;
  }
}

}  // namespace
}  // namespace quarn::prod
