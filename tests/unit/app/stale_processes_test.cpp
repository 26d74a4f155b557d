/*
 * Checks how leftover handler processes are found and ended. A run looks twice with pgrep: those
 * found first get SIGTERM, and after a pause of two seconds those still listed get SIGKILL.
 * CleanerTest replaces the command runner, the clock, the signal call and the console, so no
 * process is touched and the tests compare what was sent and printed.
 */
#include "app/stale_processes.h"

#include <gtest/gtest.h>

#include <csignal>

#include "core/errors.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"

namespace quarn::app {
namespace {

const process::Command kPgrep = {"pgrep", "-u", "quarn", "-f", "quarn-handler"};

TEST(StaleProcesses, ParsesProcessIdsWithoutSelfAndParent) {
  // 34 is the own process and 99 the parent; dropping them keeps the cleaner from ending itself.
  EXPECT_EQ(parse_process_ids("12\n34\n56\n", 34, 99), (std::vector<pid_t>{12, 56}));
  EXPECT_EQ(parse_process_ids(" 7  8\t9 ", 1, 9), (std::vector<pid_t>{7, 8}));
  EXPECT_EQ(parse_process_ids("", 1, 2), std::vector<pid_t>{});
  EXPECT_EQ(parse_process_ids("10 11", 10, 11), std::vector<pid_t>{});
  EXPECT_THROW(parse_process_ids("12 abc", 1, 2), Error);
  EXPECT_THROW(parse_process_ids("12x", 1, 2), Error);
  EXPECT_THROW(parse_process_ids("-3", 1, 2), Error);
}

struct Signal {
  pid_t pid;
  int signal;
  bool operator==(const Signal&) const = default;
};

class CleanerTest : public ::testing::Test {
 protected:
  StaleProcessCleaner cleaner() {
    return StaleProcessCleaner(
        runner_, clock_,
        [this](pid_t pid, int signal) {
          // Recorded even when refused, so sent_ lists attempts. The result is an error number,
          // with 0 for success; ESRCH prints as "No such process".
          sent_.push_back({pid, signal});
          return refused_.count(pid) ? ESRCH : 0;
        },
        console_, /*self=*/100, /*parent=*/99);
  }

  testing::FakeCommandRunner runner_;
  testing::FakeClock clock_;
  std::ostringstream console_;
  std::vector<Signal> sent_;
  std::set<pid_t> refused_;
};

TEST_F(CleanerTest, TerminatesThenKillsThoseStillThere) {
  runner_.reply(kPgrep, {"99\n100\n200\n201\n", 0});
  // The second search no longer shows 200, so only 201 is killed; 99 and 100 are parent and self
  // and get no signal.
  runner_.reply(kPgrep, {"100\n201\n", 0});
  cleaner().kill_quarn_handler_procs();
  EXPECT_EQ(sent_, (std::vector<Signal>{{200, SIGTERM}, {201, SIGTERM}, {201, SIGKILL}}));
  EXPECT_EQ(clock_.pauses(), std::vector<Clock::Duration>{std::chrono::seconds(2)});
  EXPECT_EQ(console_.str(),
            "Terminated quarn-handler process 200\n"
            "Terminated quarn-handler process 201\n"
            "Forcefully terminated quarn-handler process 201\n");
}

TEST_F(CleanerTest, NothingFoundStillWaitsAndSaysWhy) {
  // pgrep exits with 1 when nothing matches, which is reported as an error, once for each of the
  // two searches.
  runner_.reply(kPgrep, {"", 1});
  cleaner().kill_quarn_handler_procs();
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(clock_.pauses(), std::vector<Clock::Duration>{std::chrono::seconds(2)});
  const std::string line =
      "An error occurred: Command '[pgrep -u quarn -f quarn-handler]' returned non-zero exit "
      "status 1.\n";
  EXPECT_EQ(console_.str(), line + line);
}

TEST_F(CleanerTest, FailuresArePrintedAndTheRestGoesOn) {
  runner_.reply(kPgrep, {"300 301", 0});
  // An unreadable second list gives no ids, so 301 gets no SIGKILL.
  runner_.reply(kPgrep, {"garbage", 0});
  refused_ = {300};
  cleaner().kill_quarn_handler_procs();
  EXPECT_EQ(sent_, (std::vector<Signal>{{300, SIGTERM}, {301, SIGTERM}}));
  EXPECT_EQ(console_.str(),
            "Error killing quarn-handler processes. Error: No such process\n"
            "Terminated quarn-handler process 301\n"
            "An error occurred: Not a process id: 'garbage'\n");
}

TEST_F(CleanerTest, AnUnstartablePgrepIsPrinted) {
  runner_.fail_to_start(kPgrep);
  EXPECT_TRUE(cleaner().find_quarn_handler_procs().empty());
  EXPECT_EQ(console_.str(), "An error occurred: Cannot run pgrep\n");
}

}  // namespace
}  // namespace quarn::app
