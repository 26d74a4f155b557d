// The prefork master runs no program: every way of starting one refuses there, before
// anything is started.
#include "process/reaping_master.h"

#include <gtest/gtest.h>

#include <string>

#include "process/posix_command_runner.h"
#include "process/posix_process_starter.h"
#include "support/error_text.h"

namespace quarn::process {
namespace {

// The text names the program but not its arguments, so the exact comparison also shows that
// "secret" stays out of the error.
const std::string kRefused =
    "Cannot run /no/such/program in the prefork master: it reaps every child";
const Command kCommand = {"/no/such/program", "-p", "secret"};

TEST(ReapingMasterTest, EveryStartRefusesInTheMarkedProcess) {
  // The mark lasts as long as this object, so it must be alive during all four calls below.
  const ReapingMasterScope reaping_master;
  PosixCommandRunner runner;
  PosixProcessStarter starter;

  EXPECT_EQ(testing::error_text([&] { runner.run_command(kCommand); }), kRefused);
  // A background start reports the refusal by its return value, where the other three throw.
  EXPECT_EQ(runner.run_command_backgrounded(kCommand), kBackgroundError);
  EXPECT_EQ(testing::error_text([&] { starter.start(kCommand); }), kRefused);
  EXPECT_EQ(testing::error_text([&] { starter.start_detached(kCommand); }), kRefused);
}

TEST(ReapingMasterTest, TheRuleEndsWithTheScope) {
  { const ReapingMasterScope reaping_master; }

  // The inner block has already ended the scope, so the same check must now let a program through.
  EXPECT_EQ(testing::error_text([] { refuse_in_reaping_master("fmsadmin"); }), "no error");
}

}  // namespace
}  // namespace quarn::process
