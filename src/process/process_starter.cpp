/*
 * Ends a program in escalating steps, stopping at the first wait that yields a status.
 */
#include "process/process_starter.h"

#include <csignal>

namespace quarn::process {

int RunningProcess::stop(Clock::Duration grace) {
  if (const std::optional<int> status = wait_until(clock().now())) return *status;
  signal_group(SIGTERM);
  if (const std::optional<int> status = wait_until(clock().now() + grace)) return *status;
  signal_group(SIGKILL);
  // Without a deadline, the wait returns only with a status.
  return wait_until(Clock::TimePoint::max()).value();
}

}  // namespace quarn::process
