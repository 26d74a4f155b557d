// The real ProcessStarter: programs started as child processes of the handler on a POSIX
// system, through the process layer in posix_process.h and with the environment and
// search path of PosixCommandRunner.
//
// A handle's wait_until looks at its child every few milliseconds until the deadline; a
// deadline of Clock::TimePoint::max() waits without polling. stop() measures its grace by
// the system's steady clock. The starter holds no state: any number of threads may use one.
#pragma once

#include "process/process_starter.h"

namespace quarn::process {

class PosixProcessStarter final : public ProcessStarter {
 public:
  // Logs "Running command: <masked> with pid <pid>".
  std::unique_ptr<RunningProcess> start(const Command& command,
                                        const StartOptions& options = {}) override;

  // Logs "Running command: <masked> detached with pid <pid>".
  pid_t start_detached(const Command& command, const StartOptions& options = {}) override;
};

}  // namespace quarn::process
