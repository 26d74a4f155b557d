/*
 * Turns a command and its options into a running child and hands back either a handle that owns it
 * or just its pid. Both starts go through launch_of and start_child, and log the masked command
 * only once the child exists, since the line needs its pid. They differ in grouping and in who
 * reaps: the handle's own ChildProcess, or reap_in_background.
 */
#include "process/posix_process_starter.h"

#include <spdlog/logger.h>

#include <utility>

#include "core/logging.h"
#include "process/child_launch.h"
#include "process/command_masking.h"
#include "process/posix_process.h"

namespace quarn::process {
namespace {

class PosixRunningProcess final : public RunningProcess {
 public:
  // Members initialise in declaration order, so child_ is filled first and pid_ reads it there,
  // not from the moved-from parameter.
  explicit PosixRunningProcess(ChildProcess child) : child_(std::move(child)), pid_(child_.pid()) {}

  pid_t pid() const override { return pid_; }

  std::optional<int> wait_until(Clock::TimePoint deadline) override {
    // RunningProcess::stop() relies on this mapping for its last wait, after SIGKILL.
    if (deadline == Clock::TimePoint::max()) return child_.wait_until(std::nullopt);
    return child_.wait_until(deadline);
  }

 protected:
  Clock& clock() override { return clock_; }
  void signal_group(int signal) override { child_.signal_group(signal); }

 private:
  ChildProcess child_;  // its destructor kills and reaps a child still running
  const pid_t pid_;     // kept: the child's own is gone once it is reaped
  SystemClock clock_;
};

ChildLaunch launch_of(const StartOptions& options, ChildGrouping grouping) {
  return {.cwd = options.cwd,
          .output = options.output_file ? ChildOutput::kAppendToFile : ChildOutput::kDiscard,
          .output_file = options.output_file,
          .grouping = grouping};
}

}  // namespace

std::unique_ptr<RunningProcess> PosixProcessStarter::start(const Command& command,
                                                           const StartOptions& options) {
  ChildProcess child = start_child(command, launch_of(options, ChildGrouping::kOwnProcessGroup));
  logging::module_utils_log()->debug("Running command: {} with pid {}",
                                     masked_command_text(command), child.pid());
  return std::make_unique<PosixRunningProcess>(std::move(child));
}

pid_t PosixProcessStarter::start_detached(const Command& command, const StartOptions& options) {
  ChildProcess child = start_child(command, launch_of(options, ChildGrouping::kNewSession));
  // Taken before the move, which hands the child over to the background reaper.
  const pid_t pid = child.pid();
  reap_in_background(std::move(child));
  logging::module_utils_log()->debug("Running command: {} detached with pid {}",
                                     masked_command_text(command), pid);
  return pid;
}

}  // namespace quarn::process
