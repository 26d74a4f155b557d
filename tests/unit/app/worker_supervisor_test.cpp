/*
 * Checks which worker slots are to be started and when. The supervisor only keeps the books: it
 * says which slots are due, and the caller reports a start with started() and an end with
 * exited(). The time is passed in, so no test waits or forks.
 */
#include "app/worker_supervisor.h"

#include <gtest/gtest.h>

namespace quarn::app {
namespace {

using namespace std::chrono_literals;
using TimePoint = WorkerSupervisor::TimePoint;

TEST(WorkerSupervisor, StartsEverySlotAndReplacesAWorkerThatEnds) {
  WorkerSupervisor supervisor(4);
  const TimePoint t0{};
  EXPECT_EQ(supervisor.slots_to_start(t0), (std::vector<size_t>{0, 1, 2, 3}));
  // Slot n gets pid 100 + n, so the end of pid 102 below frees slot 2.
  for (size_t slot = 0; slot < 4; ++slot) supervisor.started(slot, 100 + slot);
  EXPECT_TRUE(supervisor.slots_to_start(t0).empty());
  EXPECT_EQ(supervisor.next_start_in(t0), std::nullopt);

  supervisor.exited(102, t0 + 1s);
  EXPECT_EQ(supervisor.slots_to_start(t0 + 1s), std::vector<size_t>{2});
  EXPECT_EQ(supervisor.next_start_in(t0 + 1s), 0ms);
  supervisor.exited(555, t0 + 1s);  // not a worker: nothing changes
  // Asking does not mark a slot as started; it stays due until started() is called.
  EXPECT_EQ(supervisor.slots_to_start(t0 + 1s), std::vector<size_t>{2});
}

// Eight ends within ten seconds are a crash loop: the next start waits one second.
TEST(WorkerSupervisor, SpacesOutReplacementsInACrashLoop) {
  struct Case {
    std::chrono::milliseconds spacing;
    bool backs_off;
  };
  // Eight ends have seven gaps between them: 7 x 1400 ms = 9800 ms lies within ten seconds, 7 x
  // 1500 ms = 10500 ms does not.
  const Case cases[] = {{100ms, true}, {1400ms, true}, {1500ms, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spacing.count());
    WorkerSupervisor supervisor(1);
    TimePoint now{};
    for (pid_t pid = 1; pid < 8; ++pid) {
      supervisor.started(0, pid);
      supervisor.exited(pid, now);
      // The first seven ends are each replaced at once, however close together.
      ASSERT_EQ(supervisor.slots_to_start(now), std::vector<size_t>{0}) << "end " << pid;
      now += c.spacing;
    }
    supervisor.started(0, 8);
    supervisor.exited(8, now);
    if (!c.backs_off) {
      EXPECT_EQ(supervisor.slots_to_start(now), std::vector<size_t>{0});
      EXPECT_EQ(supervisor.next_start_in(now), 0ms);
      continue;
    }
    EXPECT_TRUE(supervisor.slots_to_start(now).empty());
    EXPECT_EQ(supervisor.next_start_in(now), 1000ms);
    EXPECT_TRUE(supervisor.slots_to_start(now + 999ms).empty());
    EXPECT_EQ(supervisor.next_start_in(now + 999ms), 1ms);
    EXPECT_EQ(supervisor.slots_to_start(now + 1000ms), std::vector<size_t>{0});
  }
}

TEST(WorkerSupervisor, StoppingSignalsTheRunningAndStartsNothing) {
  WorkerSupervisor supervisor(3);
  supervisor.started(0, 10);
  supervisor.started(1, 11);
  supervisor.started(2, 12);
  supervisor.exited(11, TimePoint{});
  // stop() hands back only the pids still running; 11 has already ended.
  EXPECT_EQ(supervisor.stop(), (std::vector<pid_t>{10, 12}));
  EXPECT_TRUE(supervisor.stopping());
  EXPECT_TRUE(supervisor.slots_to_start(TimePoint{}).empty());
  // Stopping is over only once each of them is reported as ended.
  EXPECT_FALSE(supervisor.all_exited());
  supervisor.exited(10, TimePoint{});
  supervisor.exited(12, TimePoint{});
  EXPECT_TRUE(supervisor.all_exited());
  EXPECT_EQ(supervisor.next_start_in(TimePoint{}), std::nullopt);
}

}  // namespace
}  // namespace quarn::app
