// Ending handler processes left over from an earlier start, so that the new start can
// bind its port. Processes are found with `pgrep -u quarn -f quarn-handler`; the new
// launcher and the process that started it are never touched. Failures are printed on
// the console and never stop the start.
#pragma once

#include <sys/types.h>

#include <ostream>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "process/command_runner.h"
#include "process/signals.h"

namespace quarn::app {

// The process ids in pgrep's output (white-space separated decimals) without `self` and
// `parent`. Throws quarn::Error when a word is not a process id.
std::vector<pid_t> parse_process_ids(std::string_view output, pid_t self, pid_t parent);

class StaleProcessCleaner {
 public:
  StaleProcessCleaner(process::CommandRunner& runner, Clock& clock,
                      process::SignalSender send_signal, std::ostream& console, pid_t self,
                      pid_t parent);

  // `find_quarn_handler_procs`: earlier handler processes; empty after printing
  // "An error occurred: {e}" when pgrep fails or finds nothing.
  std::vector<pid_t> find_quarn_handler_procs();

  // `kill_quarn_handler_procs`: SIGTERM to each, a 2 s pause, SIGKILL to those left.
  void kill_quarn_handler_procs();

 private:
  void signal_each(const std::vector<pid_t>& pids, int signal, std::string_view done_text);

  process::CommandRunner& runner_;
  Clock& clock_;
  process::SignalSender send_signal_;
  std::ostream& console_;
  pid_t self_;
  pid_t parent_;
};

}  // namespace quarn::app
