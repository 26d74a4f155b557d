/*
 * Tracks one optional pid per slot and the times of recent exits, while the caller does the
 * forking and signalling and reports back through started and exited. An empty slot is offered by
 * slots_to_start until started fills it, and stop ends the offers for good.
 */
#include "app/worker_supervisor.h"

#include <algorithm>

namespace quarn::app {

WorkerSupervisor::WorkerSupervisor(size_t worker_count) : workers_(worker_count) {}

WorkerSupervisor::TimePoint WorkerSupervisor::earliest_start() const {
  // Seven recorded exits set no limit; an eighth at 5 s moves the next start to 6 s.
  if (recent_exits_.size() < kCrashesBeforeBackoff) return TimePoint::min();
  return recent_exits_.back() + kBackoff;
}

std::vector<size_t> WorkerSupervisor::slots_to_start(TimePoint now) const {
  std::vector<size_t> slots;
  if (stopping_ || now < earliest_start()) return slots;
  for (size_t slot = 0; slot < workers_.size(); ++slot) {
    if (!workers_[slot]) slots.push_back(slot);
  }
  return slots;
}

void WorkerSupervisor::started(size_t slot, pid_t pid) { workers_.at(slot) = pid; }

void WorkerSupervisor::exited(pid_t pid, TimePoint now) {
  const auto worker = std::ranges::find(workers_, std::optional<pid_t>(pid));
  // A pid held by no slot changes nothing and is not counted as a crash.
  if (worker == workers_.end()) return;
  worker->reset();
  if (stopping_) return;
  recent_exits_.push_back(now);
  while (!recent_exits_.empty() && now - recent_exits_.front() > kCrashWindow) {
    recent_exits_.pop_front();
  }
}

std::vector<pid_t> WorkerSupervisor::stop() {
  stopping_ = true;
  std::vector<pid_t> running;
  for (const auto& worker : workers_) {
    if (worker) running.push_back(*worker);
  }
  return running;
}

bool WorkerSupervisor::all_exited() const {
  return std::ranges::none_of(workers_, [](const auto& worker) { return worker.has_value(); });
}

bool WorkerSupervisor::all_running() const {
  return std::ranges::all_of(workers_, [](const auto& worker) { return worker.has_value(); });
}

std::optional<WorkerSupervisor::Duration> WorkerSupervisor::next_start_in(TimePoint now) const {
  if (stopping_ || all_running()) return std::nullopt;
  const TimePoint start = earliest_start();
  if (start <= now) return Duration::zero();
  // Rounded up, since 0.4 ms cut to 0 would wake the caller before the start is due.
  return std::chrono::ceil<Duration>(start - now);
}

}  // namespace quarn::app
