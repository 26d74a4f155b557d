#include "prod/tool_process.h"

#include <csignal>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/logging.h"
#include "prod/tool_command.h"

namespace quarn::prod {
namespace {

constexpr std::string_view kToolName = "FMDataMigration";

std::string base_name(const std::string& program) {
  const size_t slash = program.find_last_of('/');
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

// The tool's first argument is always "-src_path" and the file it reads (tool_command.h):
// the run's source copy stands in the migration's folder, the rehearsal's copy in the
// rehearsal's folder inside it. `rest` is the command line from the source path on.
bool reads_from(std::string_view rest, const MigrationFolder& folder, ToolOf whose) {
  const std::string rehearsal = folder.rehearsal_folder().string() + "/";
  if (whose == ToolOf::kRehearsal) return rest.starts_with(rehearsal);
  return rest.starts_with(folder.path().string() + "/") && !rest.starts_with(rehearsal);
}

// In a joined command line the program cannot be told from its arguments by blanks (its
// real path has them): it must be the tool's own path, followed by "-src_path".
bool is_joined_tool_of(const std::string& command_line, const std::filesystem::path& program,
                       const MigrationFolder& folder, ToolOf whose) {
  const std::string start = program.string() + " -src_path ";
  return command_line.starts_with(start) &&
         reads_from(std::string_view(command_line).substr(start.size()), folder, whose);
}

// With a start time, a new process that has taken over the pid does not count as the old one still
// running.
bool runs(MigrationServices& services, pid_t pid, std::optional<int64_t> start_time) {
  const std::optional<ProcessFacts> facts = services.processes.find(pid);
  return facts && !facts->ended && (!start_time || facts->start_time == *start_time);
}

}  // namespace

bool is_tool_of(const ProcessFacts& facts, uid_t service_uid, const std::filesystem::path& program,
                const MigrationFolder& folder, ToolOf whose) {
  if (facts.ended || facts.uid != service_uid || facts.arguments.empty()) return false;
  if (facts.arguments_joined) {
    return is_joined_tool_of(facts.arguments.front(), program, folder, whose);
  }
  const std::vector<std::string>& words = facts.arguments;
  return base_name(words.front()) == kToolName && words.size() > 2 && words[1] == "-src_path" &&
         reads_from(words[2], folder, whose);
}

std::optional<pid_t> find_tool(MigrationServices& services, const MigrationFolder& folder,
                               const ToolRecord& record, ToolOf whose) {
  const std::filesystem::path program = migration_tool_program(services.settings);
  if (record.pid && record.start_time) {
    const auto facts = services.processes.find(static_cast<pid_t>(*record.pid));
    const bool same_start = facts && facts->start_time == *record.start_time;
    if (facts && same_start && is_tool_of(*facts, services.service_uid, program, folder, whose)) {
      return facts->pid;
    }
    return std::nullopt;
  }
  for (const ProcessFacts& facts : services.processes.scan()) {
    if (is_tool_of(facts, services.service_uid, program, folder, whose)) return facts.pid;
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
  const ToolRecord record = read_migration_state(folder).run.tool;
  const std::optional<pid_t> tool = find_tool(services, folder, record, ToolOf::kRun);
  if (tool && !kill_tool_and_wait(services, *tool)) {
    throw Error("The migration tool of " + folder.id() + " (pid " + std::to_string(*tool) +
                ") could not be stopped.");
  }
}

}  // namespace quarn::prod
