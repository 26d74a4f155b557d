#include "process/child_launch.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "process/posix_command_runner.h"
#include "process/reaping_master.h"

extern char** environ;

namespace quarn::process {
namespace {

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
void check_working_folder(const std::string& program, const ChildLaunch& launch) {
  if (!launch.cwd) return;
  struct stat info;
  int error = 0;
  if (stat(launch.cwd->c_str(), &info) != 0) {
    error = errno;
  } else if (!S_ISDIR(info.st_mode)) {
    error = ENOTDIR;
  }
  if (error != 0) {
    throw Error(
        fmt::format("Cannot run {} in {}: {}", program, launch.cwd->string(), errno_text(error)));
  }
}

// Opened by us rather than in the child, so that a refused file has a message of its own.
UniqueFd output_file_for(const std::string& program, const ChildLaunch& launch) {
  if (launch.output != ChildOutput::kAppendToFile) return UniqueFd();
  if (!launch.output_file) throw Error("Cannot run " + program + ": no output file given");
  try {
    return open_output_file(*launch.output_file);
  } catch (const std::system_error& e) {
    throw Error(fmt::format("Cannot write the output of {} to {}: {}", program,
                            launch.output_file->string(), errno_text(e.code().value())));
  }
}

}  // namespace

ChildProcess start_child(const Command& command, const ChildLaunch& launch) {
  if (command.empty()) throw Error("Cannot run an empty command");
  const std::string& program = command.front();
  refuse_in_reaping_master(program);
  check_working_folder(program, launch);
  const UniqueFd output_file = output_file_for(program, launch);
  try {
    ChildEnvironment environment = child_environment();
    SpawnRequest request;
    request.program = program_file(program, environment.search_path);
    request.arguments = command;
    request.environment = std::move(environment.entries);
    request.cwd = launch.cwd;
    request.output = launch.output;
    request.output_fd = output_file.get();
    request.grouping = launch.grouping;
    return ChildProcess::start(request);
  } catch (const std::system_error& e) {
    throw Error(fmt::format("Cannot run {}: {}", program, errno_text(e.code().value())));
  }
}

void reap_in_background(ChildProcess child) {
  std::thread([child = std::move(child)]() mutable {
    try {
      child.wait_until(std::nullopt);
    } catch (const std::system_error&) {
      // Already reaped elsewhere: nothing is left to wait for.
    }
  }).detach();
}

}  // namespace quarn::process
