/*
 * Recognises the tool of one migration folder among the running processes and ends it.
 * stop_leftover_tool reads the recorded pid and start time, find_tool turns them into a verified
 * pid, and kill_tool_and_wait signals and polls. That last step does not check what the pid
 * belongs to, so its callers must have verified it.
 */
#include "prod/tool_process.h"

#include <csignal>

#include "core/errors.h"
#include "core/logging.h"

namespace quarn::prod {
namespace {

constexpr std::string_view kToolName = "FMDataMigration";

std::string base_name(const std::string& program) {
  const size_t slash = program.find_last_of('/');
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

bool names_folder(const ProcessFacts& facts, const MigrationFolder& folder) {
  // The closing slash keeps a folder whose name merely begins the same from matching: "/m/12/"
  // does not start "/m/123/copy".
  const std::string inside = folder.path().string() + "/";
  for (size_t word = 1; word < facts.arguments.size(); ++word) {
    if (facts.arguments[word].starts_with(inside)) return true;
  }
  return false;
}

// With a start time, a new process that has taken over the pid does not count as the old one still
// running.
bool runs(MigrationServices& services, pid_t pid, std::optional<int64_t> start_time) {
  const std::optional<ProcessFacts> facts = services.processes.find(pid);
  return facts && !facts->ended && (!start_time || facts->start_time == *start_time);
}

}  // namespace

bool is_tool_of(const ProcessFacts& facts, uid_t service_uid, const MigrationFolder& folder) {
  return !facts.ended && facts.uid == service_uid && !facts.arguments.empty() &&
         base_name(facts.arguments.front()) == kToolName && names_folder(facts, folder);
}

std::optional<pid_t> find_tool(MigrationServices& services, const MigrationFolder& folder,
                               const ToolRecord& record) {
  if (record.pid && record.start_time) {
    const auto facts = services.processes.find(static_cast<pid_t>(*record.pid));
    const bool same_start = facts && facts->start_time == *record.start_time;
    if (facts && same_start && is_tool_of(*facts, services.service_uid, folder)) return facts->pid;
    // A record that fails the check ends the search; the scan below is only for records lacking a
    // pid or start time.
    return std::nullopt;
  }
  for (const ProcessFacts& facts : services.processes.scan()) {
    if (is_tool_of(facts, services.service_uid, folder)) return facts.pid;
  }
  return std::nullopt;
}

bool kill_tool_and_wait(MigrationServices& services, pid_t pid) {
  const std::optional<ProcessFacts> before = services.processes.find(pid);
  if (!before) return true;
  // A negative pid addresses the process group with that id, which reaches the tool's children as
  // well.
  services.signal(-pid, SIGKILL);
  const Clock::TimePoint deadline = services.clock.now() + services.times.kill_wait_limit;
  // The process is looked at before the deadline, so a tool that goes during the last sleep still
  // counts as gone.
  while (runs(services, pid, before->start_time)) {
    if (services.clock.now() >= deadline) return false;
    services.clock.sleep_for(services.times.poll);
  }
  return true;
}

void stop_leftover_tool(MigrationServices& services, const MigrationFolder& folder) {
  const ToolRecord record = tool_record_of(read_info_from_migration_json(folder));
  const std::optional<pid_t> tool = find_tool(services, folder, record);
  if (tool && !kill_tool_and_wait(services, *tool)) {
    throw Error("The migration tool of " + folder.id() + " (pid " + std::to_string(*tool) +
                ") could not be stopped.");
  }
}

}  // namespace quarn::prod
