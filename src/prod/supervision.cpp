/*
 * Runs one migration tool from its launch to its recorded end, on a thread that holds the active
 * lock throughout. Control passes from threaded_migration to supervise, which starts the process,
 * watches it until a deadline and then leads to the post-migration steps on exit status 0, or to a
 * revert with an error status. The state file is what this thread shares with the outside: pid,
 * start time, exit code and status go there, and a refused status change is how a cancel is
 * noticed. Once the process exists, an exception stops it before the previous file is brought
 * back.
 */
#include "prod/supervision.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/error_text.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/unique_fd.h"
#include "migration_protocol/migration_status.h"
#include "prod/post_migration.h"
#include "prod/state_file.h"
#include "prod/tool_command.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;

// The reverts after the wait name kMigrating as the one status they may leave, since watch_tool
// has set it by then.
LeavingFrom while_running() { return LeavingFrom::statuses({migration_protocol::kMigrating}); }

void record_tool_exit(const MigrationFolder& folder, int64_t exit_code) {
  change_migration_state(folder, [exit_code](RunRecord& run) { run.tool.exit_code = exit_code; });
}

// The tool's log, empty, readable by the service account alone.
void make_empty_log(const std::filesystem::path& log) {
  // O_TRUNC drops the output of an earlier run, which a failure text would otherwise quote as this
  // run's. O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so no
  // file elsewhere is emptied through it.
  const UniqueFd log_file(
      ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode));
  if (!log_file.is_open()) {
    throw Error("Cannot create " + log.string() + ": " + error_text(errno));
  }
}

// Once the tool runs, whatever escapes stops it before anything else: the previous file
// must never go back into service while the tool still reads it. How it ended is written
// down when the state file takes it.
void stop_after_error(MigrationServices& services, const MigrationFolder& folder,
                      process::RunningProcess& tool) noexcept {
  // The stop comes before the write, so a state file that cannot be written does not keep the tool
  // running.
  const std::optional<int> exit_status = stop_tool_quietly(services, tool);
  try {
    // No exit status means that the stop itself failed; the state file then keeps what it had.
    if (exit_status) record_tool_exit(folder, *exit_status);
  } catch (const std::exception& e) {
    // Logged and dropped: the function is noexcept, so an escaping error would end the process,
    // and callers still have the first error to rethrow.
    logging::module_utils_log()->debug("Migration {}: recording the stopped tool: {}", folder.id(),
                                       e.what());
  } catch (...) {
  }
}

std::unique_ptr<process::RunningProcess> start_tool(MigrationServices& services,
                                                    const MigrationFolder& folder,
                                                    const process::Command& command) {
  logging::module_utils_log()->debug("Starting process in migration {} ...", folder.id());
  auto tool = start_supervised_tool(services, command, folder.path(), folder.log_file());
  try {
    const std::optional<int64_t> started = tool_start_time(services, *tool);
    // The pid is written together with the start time because the system may give a pid to another
    // process later. A start time of none is written as well and does not fail the start.
    change_migration_state(folder, [&](RunRecord& run) { run.tool_started(tool->pid(), started); });
  } catch (...) {
    // A process whose pid is not on record could not be found by a kill or a recovery, so it is
    // stopped before the error reaches supervise and its revert.
    stop_after_error(services, folder, *tool);
    throw;
  }
  return tool;
}

void after_the_tool(MigrationServices& services, const MigrationFolder& folder,
                    const process::Command& command, int exit_status) {
  logging::module_utils_log()->debug("process return code for migration {}", exit_status);
  // Written ahead of the branch, so the state file has the exit code whether the run goes on or is
  // reverted.
  record_tool_exit(folder, exit_status);
  if (tool_end(exit_status) == ToolEnd::kExitedWell) {
    post_migration_steps(services, folder);
    return;
  }
  logging::module_utils_log()->debug(
      "Migration did not succeed, moving original source back for migration {}", folder.id());
  // The failure text is an argument, so the log and the state file are read before the revert
  // begins to work on the folder.
  revert_with_status(services, folder, while_running(), migration_protocol::kUpdateError,
                     tool_failure_text(folder, exit_status, command));
}

void after_the_time_limit(MigrationServices& services, const MigrationFolder& folder,
                          process::RunningProcess& tool, Clock::Duration time_limit) {
  logging::module_utils_log()->debug("MIgration timed out");
  // The tool is still running here. It must have ended before the revert, and the status that the
  // stop yields is recorded as its exit code.
  record_tool_exit(folder, tool.stop(services.times.stop_grace));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
  revert_with_status(services, folder, while_running(), migration_protocol::kMigrationTimeout,
                     "Migration timed out (" + std::to_string(seconds) + " seconds).");
}

// What the watch of a running tool saw: a kill before 51 (the tool then stopped and the
// previous file returned), or the tool's exit status, none when the time limit passed first.
struct Watched {
  // Set on every refused change to kMigrating, not only when kCanceled was found. The files are
  // already dealt with by then.
  bool canceled = false;
  std::optional<int> exit_status;
};

// From the tool's start to its end: 51, then the wait within the time limit.
Watched watch_tool(MigrationServices& services, const MigrationFolder& folder,
                   process::RunningProcess& tool, Clock::TimePoint deadline) {
  // This change doubles as the cancel check: it applies only from a status that precedes the run,
  // so a kill written while the tool was starting is found here.
  const StatusChange started = update_migration_status(
      folder, LeavingFrom::before_run_or({}), migration_protocol::kMigrating,
      "Migration subprocess has been started and is running.");
  if (!started.applied) {
    record_tool_exit(folder, tool.stop(services.times.stop_grace));
    if (started.found == migration_protocol::kCanceled) {
      finish_canceled_return(services, folder);
    } else {
      return_previous_file_and_clean(services, folder);
    }
    return {.canceled = true, .exit_status = std::nullopt};
  }
  // None means that the deadline passed with the tool still running; stopping it is left to
  // after_the_time_limit.
  return {.exit_status = tool.wait_until(deadline)};
}

void supervise(MigrationServices& services, const MigrationFolder& folder,
               const process::Command& command, Clock::Duration time_limit) {
  set_migration_start_time(folder, services.clock);
  std::unique_ptr<process::RunningProcess> tool;
  try {
    tool = start_tool(services, folder, command);
  } catch (const std::exception& e) {  // the starter's own, or the system's (no pipe, no spawn)
    // The status is not yet kMigrating at this point, so the revert leaves from those before the
    // run. A process that did start has already been stopped by start_tool.
    revert_with_status(services, folder, LeavingFrom::before_run_or({}),
                       migration_protocol::kUnexpectedError,
                       std::string("Migration could not be started: ") + e.what());
    return;
  }
  // Taken after start_tool returns: preparing the log and recording the pid do not use up the
  // limit, while the status change in watch_tool does.
  const Clock::TimePoint deadline = services.clock.now() + time_limit;
  Watched watched;
  try {
    watched = watch_tool(services, folder, *tool, deadline);
  } catch (...) {
    stop_after_error(services, folder, *tool);
    throw;
  }
  // Must be tested first: a canceled watch also has no exit status and would otherwise be handled
  // as a time-out.
  if (watched.canceled) return;
  if (watched.exit_status) {
    after_the_tool(services, folder, command, *watched.exit_status);
  } else {
    after_the_time_limit(services, folder, *tool, time_limit);
  }
}

// The thread's last resort: the previous file returned and 72, from whatever status the
// run had reached (also before 51, when the tool started but its status was not written).
// Nothing escapes: an escaping error would end the worker process and every thread in it.
void end_with_exception(MigrationServices& services, const MigrationFolder& folder,
                        const std::string& what) noexcept {
  try {
    logging::module_utils_log()->debug("Migration {} failed with exception: {}", folder.id(), what);
    revert_with_status(services, folder, last_resort_may_leave(),
                       migration_protocol::kUnexpectedError,
                       "Migration failed with exception: " + what);
  } catch (const std::exception& again) {
    logging::module_utils_log()->debug("Migration {} could not be reverted: {}", folder.id(),
                                       again.what());
  } catch (...) {
    logging::module_utils_log()->debug("Migration {} could not be reverted", folder.id());
  }
}

}  // namespace

std::unique_ptr<process::RunningProcess> start_supervised_tool(MigrationServices& services,
                                                               const process::Command& command,
                                                               const std::filesystem::path& cwd,
                                                               const std::filesystem::path& log) {
  // A failure here throws before any process exists, so the caller has nothing to stop.
  make_empty_log(log);
  return services.starter.start(command, {.cwd = cwd, .output_file = log});
}

std::optional<int64_t> tool_start_time(MigrationServices& services,
                                       const process::RunningProcess& tool) {
  const auto facts = services.processes.find(tool.pid());
  return facts ? std::optional(facts->start_time) : std::nullopt;
}

std::optional<int> stop_tool_quietly(MigrationServices& services,
                                     process::RunningProcess& tool) noexcept {
  try {
    return tool.stop(services.times.stop_grace);
  } catch (const std::exception& e) {
    logging::module_utils_log()->debug("Stopping the tool of pid {}: {}", tool.pid(), e.what());
  } catch (...) {
  }
  return std::nullopt;
}

ToolEnd tool_end(std::optional<int> exit_status) {
  if (!exit_status) return ToolEnd::kTimedOut;
  return *exit_status == 0 ? ToolEnd::kExitedWell : ToolEnd::kFailed;
}

std::string tool_failure_text(const MigrationFolder& folder, int exit_code,
                              const process::Command& command) {
  std::vector<std::string> secrets = command_secrets(command);
  try {
    // The command's own secrets are in the list already. When the state file cannot be read, the
    // text is still built and those are still masked.
    std::ranges::copy(payload_secrets(read_info_from_migration_json(folder)),
                      std::back_inserter(secrets));
  } catch (const Error&) {
  }
  return tool_failure_text(folder.log_file(), exit_code, secrets);
}

std::string tool_failure_text(const std::filesystem::path& log, int exit_code,
                              const std::vector<std::string>& secrets) {
  return "Migration failed with return code: " + std::to_string(exit_code) + " and message " +
         tool_log_tail(log, secrets);
}

// The lock is taken by value, so it outlives both catch blocks and a last revert still runs under
// it. The references must stay valid for as long as the thread runs.
void threaded_migration(MigrationServices& services, const MigrationFolder& folder,
                        const process::Command& command, Clock::Duration time_limit,
                        ActiveLock active) {
  try {
    supervise(services, folder, command, time_limit);
  } catch (const std::exception& e) {
    end_with_exception(services, folder, e.what());
  } catch (...) {
    end_with_exception(services, folder, "an error of unknown kind");
  }
  (void)active;  // held until here: the thread's whole life
}

}  // namespace quarn::prod
