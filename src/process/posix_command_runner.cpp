#include "process/posix_command_runner.h"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "core/errors.h"
#include "core/logging.h"
#include "core/utf8.h"
#include "process/child_launch.h"
#include "process/command_masking.h"
#include "process/posix_process.h"

namespace quarn::process {
namespace {

std::string chosen_output(const CapturedOutput& output) {
  const std::string& text =
      output.standard_output.empty() ? output.standard_error : output.standard_output;
  return to_valid_utf8(text);
}

}  // namespace

std::string extended_search_path(const char* inherited_path) {
  // Inherited folders come first, so their programs win over the system's when a bare name is
  // looked up.
  if (inherited_path == nullptr) return std::string(kSystemToolFolders);
  return fmt::format("{}:{}", inherited_path, kSystemToolFolders);
}

CommandResult PosixCommandRunner::run_command(const Command& command, const RunOptions& options) {
  // Logged before the start, so a command that fails to start leaves a line too.
  logging::module_utils_log()->debug("Running command: {}", masked_command_text(command));
  ChildProcess child = start_child(command, {.cwd = options.cwd,
                                             .output = ChildOutput::kCapture,
                                             .output_file = std::nullopt,
                                             .grouping = ChildGrouping::kOwnProcessGroup});
  // The clock starts once the child has been started, and both waits below share this one
  // deadline: if reading takes 4 of 5 seconds, 1 is left for the exit.
  const Deadline deadline = deadline_after(options.timeout);
  CapturedOutput output;
  std::optional<int> exit_status;
  if (child.read_output_until(deadline, output)) exit_status = child.wait_until(deadline);
  // Empty when either wait ran out of time; output read so far is then dropped.
  if (!exit_status) {
    child.kill_group_and_reap();
    return {kCommandTimedOut, -1};
  }
  return {chosen_output(output), *exit_status};
}

namespace {

std::string background_failure(const std::string& masked, const std::exception& failure) {
  logging::module_utils_log()->debug("Error running command: {} in the background: {}", masked,
                                     failure.what());
  return std::string(kBackgroundError);
}

}  // namespace

std::string PosixCommandRunner::run_command_backgrounded(const Command& command,
                                                         const RunOptions& options) {
  const std::string masked = masked_command_text(command);
  try {
    ChildProcess child = start_child(command, {.cwd = options.cwd,
                                               .output = ChildOutput::kDiscard,
                                               .output_file = std::nullopt,
                                               .grouping = ChildGrouping::kNewSession});
    const pid_t pid = child.pid();
    reap_in_background(std::move(child));
    logging::module_utils_log()->debug("Running command: {} in the background with pid  {}", masked,
                                       pid);
    return kBackgroundStarted;
  } catch (const Error& e) {
    return background_failure(masked, e);
  } catch (const std::system_error& e) {  // the system failed while the child was set up
    return background_failure(masked, e);
  }
}

}  // namespace quarn::process
