// When the master process starts, replaces and stops its worker processes: the policy
// half of the prefork server, free of processes and signals so that it can be tested.
//
// A worker that ends while the service runs is replaced at once. If workers keep dying
// right after they start (a crash loop), replacements are spaced out so the master does
// not spin. Not thread-safe; the master is single-threaded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

namespace quarn::app {

class WorkerSupervisor {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::milliseconds;

  // Replacements within this window count towards a crash loop.
  static constexpr Duration kCrashWindow{10'000};
  static constexpr size_t kCrashesBeforeBackoff = 8;
  static constexpr Duration kBackoff{1'000};

  explicit WorkerSupervisor(size_t worker_count);

  // Slots without a running worker that may be started at `now`.
  std::vector<size_t> slots_to_start(TimePoint now) const;

  void started(size_t slot, pid_t pid);

  // A worker process ended; its slot will be started again unless the service stops.
  void exited(pid_t pid, TimePoint now);

  // The service is to stop: returns the workers to signal. No slot is started after.
  std::vector<pid_t> stop();

  bool stopping() const { return stopping_; }
  bool all_exited() const;
  bool all_running() const;

  // How long to wait before slots_to_start can give a slot; nothing when none is waiting.
  std::optional<Duration> next_start_in(TimePoint now) const;

 private:
  TimePoint earliest_start() const;

  std::vector<std::optional<pid_t>> workers_;  // one slot per worker
  std::deque<TimePoint> recent_exits_;
  bool stopping_ = false;
};

}  // namespace quarn::app
