// The real CommandRunner: runs programs as child processes of the handler on a POSIX
// system, through the process layer in posix_process.h.
//
// Every child gets a copy of the handler's environment whose PATH ends with the system's
// tool folders (kSystemToolFolders), so tools are found even when the service was started
// with a narrow PATH; a program named without a "/" is looked up on that extended PATH.
// run_command captures the output and, on a time-out, kills the child's whole process
// group. Background runs start in a new session and are reaped by a detached thread when
// they end. The runner holds no state: any number of threads may use one at once.
#pragma once

#include <string>
#include <string_view>

#include "process/command_runner.h"

namespace quarn::process {

inline constexpr std::string_view kSystemToolFolders =
    "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// The PATH a child gets: `inherited_path` (null when the handler has no PATH) followed by
// kSystemToolFolders.
std::string extended_search_path(const char* inherited_path);

class PosixCommandRunner final : public CommandRunner {
 public:
  // Standard input is /dev/null. The output is standard output when it is not empty, else
  // standard error, made valid UTF-8; the exit status is the program's own, or -N for a
  // program killed by signal N. When the time-out passes, the child's process group is
  // killed and reaped and the result is ("Command timed out", -1); the wait also lasts
  // while a program the child started still holds its output open.
  // Throws quarn::Error "Cannot run <program>: <reason>" (or "Cannot run <program> in
  // <folder>: <reason>" for a bad working folder) when the program cannot be started or
  // when called in the prefork master, and std::system_error should the system fail while
  // the program runs.
  CommandResult run_command(const Command& command, const RunOptions& options = {}) override;

  // Standard input and output are /dev/null; options.timeout has no effect. Returns
  // "STARTED" or "ERROR" and logs which; never throws.
  std::string run_command_backgrounded(const Command& command,
                                       const RunOptions& options = {}) override;
};

}  // namespace quarn::process
