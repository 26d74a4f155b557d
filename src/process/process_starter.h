// Starts outside programs that run alongside the handler for a while and are watched or
// left alone: a data migration the supervisor waits for and may stop, an installer that
// must outlive the service. The sibling seam of CommandRunner, which runs a program to its
// end and hands back its output.
//
// Commands are word lists as for CommandRunner, never passed through a shell, looked up on
// the same extended PATH and logged with secrets masked. No program is started in the
// prefork master (reaping_master.h): there every start throws quarn::Error. The real
// implementation is PosixProcessStarter; tests use tests/support/fake_process_starter.h.
// A starter is safe to use from many threads at once; a RunningProcess from one at a time.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "process/command_runner.h"

namespace quarn::process {

struct StartOptions {
  std::optional<std::filesystem::path> cwd;  // none: the handler's own folder
  // None: standard output and error go to /dev/null. Else both are appended to this file
  // (O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW; created with mode 0640), so that runs
  // add to one log; a symbolic link as its last part is refused.
  std::optional<std::filesystem::path> output_file;
};

// One started program, in a process group of its own that it leads.
//
// Destroying a handle whose program has not been reaped sends SIGKILL to its process group
// at once, without grace, and reaps it, so no zombie is left behind; call stop() first for
// a graceful end.
class RunningProcess {
 public:
  virtual ~RunningProcess() = default;

  virtual pid_t pid() const = 0;

  // The exit status once the program has ended and been reaped (-N when killed by signal
  // N), or none when `deadline` passes first. After a status, returns the same again.
  // The deadline is on the steady clock, the time of SystemClock.
  virtual std::optional<int> wait_until(Clock::TimePoint deadline) = 0;

  // Ends the program: SIGTERM to its process group, up to `grace` for it to end, then
  // SIGKILL to the group; reaps it and returns its exit status. A program that has ended
  // already is only reaped, and nothing is signalled. Members of the group that outlive a
  // leader ending within the grace are left alone. Throws std::system_error should the
  // system fail.
  int stop(Clock::Duration grace);

 protected:
  // The clock that stop() measures the grace by.
  virtual Clock& clock() = 0;
  // Sends `signal` to the program's process group; nothing once it is reaped.
  virtual void signal_group(int signal) = 0;
};

class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;

  // Starts the command in a new process group with standard input /dev/null and returns
  // at once. Throws quarn::Error when the program or its output file cannot be opened,
  // its working folder cannot be entered, or in the prefork master.
  virtual std::unique_ptr<RunningProcess> start(const Command& command,
                                                const StartOptions& options = {}) = 0;

  // Starts the command detached: in a new session, with only the standard descriptors
  // open (standard input /dev/null), and returns its pid at once. The caller never waits:
  // should it end while the handler runs, a thread of the handler reaps it; should the
  // handler end first, it goes on. Throws as start does.
  virtual pid_t start_detached(const Command& command, const StartOptions& options = {}) = 0;
};

}  // namespace quarn::process
