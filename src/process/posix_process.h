// The POSIX process layer under PosixCommandRunner and PosixProcessStarter: starts a
// program with posix_spawn, drains its standard output and error or sends them to a file,
// waits for it with a deadline, signals and kills its process group.
//
// A ChildProcess owns one started child: the pid until it is reaped and the read ends of
// its output pipes. Destroying one whose child was not reaped kills the child's process
// group and reaps it, so no path leaves a zombie or an open pipe behind. Children start
// with only the standard descriptors open on every system (open_descriptors.h), an empty
// signal mask and every signal at its default action,
// whatever the calling thread blocks or ignores (except the C library's own reserved
// signals, 32 and 33 on glibc, which its posix_spawn sets to "ignore" on purpose). A
// ChildProcess is used by one thread at a time; separate objects may be used from separate
// threads. Nothing else in the process may reap with waitpid(-1) or set SIGCHLD to SIG_IGN,
// or the exit status of our children is lost: the prefork master, which does, starts no
// child through this layer (reaping_master.h).
//
// System failures are thrown as std::system_error carrying errno.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/unique_fd.h"

namespace quarn::process {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;  // none: no limit

// The deadline `timeout` from now; none when there is no time-out.
Deadline deadline_after(std::optional<std::chrono::milliseconds> timeout);

enum class ChildOutput {
  kCapture,       // standard output and error come back through two pipes
  kDiscard,       // both go to /dev/null
  kAppendToFile,  // both go to SpawnRequest::output_fd
};

enum class ChildGrouping {
  kOwnProcessGroup,  // a new process group in the caller's session
  kNewSession,       // a new session (setsid), detached from the caller's terminal
};

struct SpawnRequest {
  std::filesystem::path program;         // the file to execute; no search path is applied
  std::vector<std::string> arguments;    // argv, the program's name first
  std::vector<std::string> environment;  // "NAME=value" entries
  std::optional<std::filesystem::path> cwd;
  ChildOutput output = ChildOutput::kCapture;
  int output_fd = -1;  // with kAppendToFile: open for writing, above 2; stays the caller's
  ChildGrouping grouping = ChildGrouping::kOwnProcessGroup;
};

// What a child wrote, each stream complete.
struct CapturedOutput {
  std::string standard_output;
  std::string standard_error;
};

class ChildProcess {
 public:
  // Starts the program; standard input is /dev/null. Throws std::system_error with the
  // reason (ENOENT, EACCES, ENOTDIR, ...) when it cannot be started, including a working
  // folder that cannot be entered.
  static ChildProcess start(const SpawnRequest& request);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Reads both pipes together until the child and everything it started have closed them,
  // appending to `output`. Returns false when the deadline passed first.
  bool read_output_until(Deadline deadline, CapturedOutput& output);

  // Reaps the child. Returns its exit status (a child killed by signal N gives -N), or
  // none when the deadline passed while it was still running. Once reaped, returns the
  // same status again without waiting.
  std::optional<int> wait_until(Deadline deadline);

  // Sends `signal` to the child's process group and to the child itself, in case it has
  // moved to another group. Does nothing once the child is reaped, when its group id may
  // already belong to another process.
  void signal_group(int signal);

  // Sends SIGKILL to the child's process group and reaps the child. Closes the pipes.
  void kill_group_and_reap();

 private:
  ChildProcess(pid_t pid, UniqueFd standard_output, UniqueFd standard_error);

  std::optional<int> try_reap();
  int reap_blocking();

  pid_t pid_ = -1;                  // -1 once reaped
  std::optional<int> exit_status_;  // set when reaped
  UniqueFd standard_output_;
  UniqueFd standard_error_;
};

// `file` opened for appending (O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode 0640 when
// created) on a descriptor above 2, for ChildOutput::kAppendToFile. Throws
// std::system_error: ELOOP when its last part is a symbolic link, ENOENT, EACCES, ...
UniqueFd open_output_file(const std::filesystem::path& file);

// The first regular executable file named `name` in the folders of `search_path` (a
// colon-separated list; empty entries are skipped). Throws std::system_error: ENOENT when
// no folder holds it, EACCES when the only files found are not executable.
std::filesystem::path find_executable(std::string_view name, std::string_view search_path);

// The system's text for an errno value ("No such file or directory").
std::string errno_text(int error);

}  // namespace quarn::process
