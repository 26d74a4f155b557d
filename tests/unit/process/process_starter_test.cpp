// The stop policy of a started program (TERM, the grace, KILL), on programs that live on
// a fake clock.
#include "process/process_starter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "support/fake_clock.h"
#include "support/fake_process_starter.h"

namespace quarn::process {
namespace {

using namespace std::chrono_literals;
using testing::FakeProgram;
using testing::FakeRunningProcess;

// One program's behaviour and what stop must make of it: the signals sent in order, the status
// returned and the fake time spent.
struct StopCase {
  const char* name;
  FakeProgram program;
  Clock::Duration runs_before_stop;
  std::vector<int> expected_signals;
  // Negative means ended by that signal, so -SIGKILL is -9; zero or more is the program's own exit
  // code.
  int expected_status;
  Clock::Duration expected_wait;
};

TEST(RunningProcessStopTest, TermThenGraceThenKill) {
  // The grace includes its last moment: an answer after exactly 10s gets no KILL, one after 10s
  // and 1ms is killed when 10s have passed.
  constexpr Clock::Duration kGrace = 10s;
  const FakeProgram ignoring_term = FakeProgram::answering_term(std::nullopt);
  const StopCase cases[] = {
      {"ends at TERM", FakeProgram::answering_term(0s), 1s, {SIGTERM}, -SIGTERM, 0s},
      {"ends cleanly within the grace", FakeProgram::answering_term(3s, 0), 1s, {SIGTERM}, 0, 3s},
      {"ends at the last moment of the grace",
       FakeProgram::answering_term(kGrace, 0),
       1s,
       {SIGTERM},
       0,
       kGrace},
      {"ignores TERM", ignoring_term, 1s, {SIGTERM, SIGKILL}, -SIGKILL, kGrace},
      {"takes longer than the grace",
       FakeProgram::answering_term(kGrace + 1ms, 0),
       1s,
       {SIGTERM, SIGKILL},
       -SIGKILL,
       kGrace},
      {"ends by itself during the grace", ignoring_term.ending_after(4s, 5), 1s, {SIGTERM}, 5, 3s},
      {"ended before the stop", FakeProgram{}.ending_after(1s, 2), 5s, {}, 2, 0s},
  };
  for (const StopCase& c : cases) {
    testing::FakeClock clock;
    FakeRunningProcess process(clock, 42, c.program);
    // ending_after counts from the start of the program, not from the stop: a life of 4s with 1s
    // already run leaves a wait of 3s.
    clock.sleep_for(c.runs_before_stop);
    const Clock::TimePoint stop_began = clock.now();

    EXPECT_EQ(process.stop(kGrace), c.expected_status) << c.name;

    EXPECT_EQ(process.signals(), c.expected_signals) << c.name;
    EXPECT_EQ(clock.now() - stop_began, c.expected_wait) << c.name;
  }
}

TEST(RunningProcessStopTest, AStoppedProcessKeepsItsStatusAndIsNotSignalledAgain) {
  testing::FakeClock clock;
  FakeRunningProcess process(clock, 42, FakeProgram::answering_term(std::nullopt));

  // The first stop uses up TERM, the grace and KILL; the later calls must answer from the stored
  // status, so the signal list still holds one pair.
  EXPECT_EQ(process.stop(2s), -SIGKILL);
  EXPECT_EQ(process.stop(2s), -SIGKILL);
  EXPECT_EQ(process.wait_until(clock.now()), -SIGKILL);
  EXPECT_EQ(process.signals(), (std::vector<int>{SIGTERM, SIGKILL}));
}

}  // namespace
}  // namespace quarn::process
