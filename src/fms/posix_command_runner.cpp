#include "fms/posix_command_runner.h"

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/logging.h"
#include "core/utf8.h"
#include "fms/command_masking.h"
#include "fms/posix_process.h"

extern char** environ;

namespace quarn::fms {
namespace {

std::shared_ptr<spdlog::logger> log() { return logging::component(logging::kModuleUtils); }

struct ChildEnvironment {
  std::vector<std::string> entries;  // "NAME=value"
  std::string search_path;           // the value of PATH among them
};

// A copy of the handler's environment as it is now, with the extended PATH. The handler
// does not change its environment once it runs, so reading it needs no lock.
ChildEnvironment child_environment() {
  constexpr std::string_view kPathPrefix = "PATH=";
  ChildEnvironment environment;
  std::optional<std::string> inherited_path;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!text.starts_with(kPathPrefix)) {
      environment.entries.emplace_back(text);
    } else if (!inherited_path) {
      inherited_path = std::string(text.substr(kPathPrefix.size()));
    }
  }
  environment.search_path =
      extended_search_path(inherited_path ? inherited_path->c_str() : nullptr);
  environment.entries.push_back("PATH=" + environment.search_path);
  return environment;
}

// The child's PATH, not ours, decides which file a bare program name means.
std::filesystem::path program_file(const std::string& program, const std::string& search_path) {
  if (program.find('/') != std::string::npos) return program;
  return find_executable(program, search_path);
}

// posix_spawn reports a folder it cannot enter with the same errno as a missing program;
// looking first lets the message name the folder.
void check_working_folder(const std::string& program, const RunOptions& options) {
  if (!options.cwd) return;
  struct stat info;
  int error = 0;
  if (stat(options.cwd->c_str(), &info) != 0) {
    error = errno;
  } else if (!S_ISDIR(info.st_mode)) {
    error = ENOTDIR;
  }
  if (error != 0) {
    throw Error(
        fmt::format("Cannot run {} in {}: {}", program, options.cwd->string(), errno_text(error)));
  }
}

ChildProcess start_child(const Command& command, const RunOptions& options, ChildOutput output,
                         ChildGrouping grouping) {
  if (command.empty()) throw Error("Cannot run an empty command");
  const std::string& program = command.front();
  check_working_folder(program, options);
  try {
    ChildEnvironment environment = child_environment();
    SpawnRequest request;
    request.program = program_file(program, environment.search_path);
    request.arguments = command;
    request.environment = std::move(environment.entries);
    request.cwd = options.cwd;
    request.output = output;
    request.grouping = grouping;
    return ChildProcess::start(request);
  } catch (const std::system_error& e) {
    throw Error(fmt::format("Cannot run {}: {}", program, errno_text(e.code().value())));
  }
}

// A thread of its own waits for a background child, so that it never stays a zombie. When
// the thread cannot be started, `child` is destroyed with it: killed and reaped, and the
// error reaches the caller.
void reap_in_background(ChildProcess child) {
  std::thread([child = std::move(child)]() mutable {
    try {
      child.wait_until(std::nullopt);
    } catch (const std::system_error&) {
      // Already reaped elsewhere: nothing is left to wait for.
    }
  }).detach();
}

std::string chosen_output(const CapturedOutput& output) {
  const std::string& text =
      output.standard_output.empty() ? output.standard_error : output.standard_output;
  return to_valid_utf8(text);
}

}  // namespace

std::string extended_search_path(const char* inherited_path) {
  if (inherited_path == nullptr) return std::string(kSystemToolFolders);
  return fmt::format("{}:{}", inherited_path, kSystemToolFolders);
}

CommandResult PosixCommandRunner::run_command(const Command& command, const RunOptions& options) {
  log()->debug("Running command: {}", masked_command_text(command));
  ChildProcess child =
      start_child(command, options, ChildOutput::kCapture, ChildGrouping::kOwnProcessGroup);
  const Deadline deadline = deadline_after(options.timeout);
  CapturedOutput output;
  std::optional<int> exit_status;
  if (child.read_output_until(deadline, output)) exit_status = child.wait_until(deadline);
  if (!exit_status) {
    child.kill_group_and_reap();
    return {kCommandTimedOut, -1};
  }
  return {chosen_output(output), *exit_status};
}

std::string PosixCommandRunner::run_command_backgrounded(const Command& command,
                                                         const RunOptions& options) {
  const std::string masked = masked_command_text(command);
  try {
    ChildProcess child =
        start_child(command, options, ChildOutput::kDiscard, ChildGrouping::kNewSession);
    const pid_t pid = child.pid();
    reap_in_background(std::move(child));
    log()->debug("Running command: {} in the background with pid  {}", masked, pid);
    return kBackgroundStarted;
  } catch (const std::exception& e) {
    log()->debug("Error running command: {} in the background: {}", masked, e.what());
    return kBackgroundError;
  }
}

}  // namespace quarn::fms
