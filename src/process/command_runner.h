// Runs outside programs (fmsadmin, FMDeveloperTool, git, ps, kill, diskutil, sudo, pgrep).
//
// A command is a list of words: the program (an absolute path or a name looked up on the
// search path) and its arguments. It never passes through a shell. Every run is logged
// with secrets masked. The real implementation is the POSIX process layer; tests script
// answers with a fake. Implementations are safe to call from many threads at once; each
// call owns its child process and blocks only its own thread.
//
// No command runs in the prefork master, which reaps every child with waitpid(-1) and
// would take the command's exit status: there run_command throws quarn::Error and
// run_command_backgrounded answers "ERROR" (reaping_master.h). Programs that run alongside
// the handler for a while are started through the sibling seam in process_starter.h.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarn::process {

using Command = std::vector<std::string>;

// What a finished program left: standard output, or standard error when standard output
// was empty, and the exit status. A time-out gives ("Command timed out", -1).
struct CommandResult {
  std::string output;
  int exit_status = 0;

  bool operator==(const CommandResult&) const = default;
};

struct RunOptions {
  std::optional<std::chrono::milliseconds> timeout;  // none: wait as long as it runs
  std::optional<std::filesystem::path> cwd;          // none: the handler's own folder
};

inline constexpr const char* kCommandTimedOut = "Command timed out";
inline constexpr const char* kBackgroundStarted = "STARTED";
inline constexpr const char* kBackgroundError = "ERROR";

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;

  // Runs the command and waits for it. Throws quarn::Error when the program cannot be
  // started (not found, not executable, bad working folder).
  virtual CommandResult run_command(const Command& command, const RunOptions& options = {}) = 0;

  // Starts the command in a new session with its output discarded and returns at once:
  // "STARTED", or "ERROR" when it could not be started. Never throws.
  virtual std::string run_command_backgrounded(const Command& command,
                                               const RunOptions& options = {}) = 0;
};

}  // namespace quarn::process
