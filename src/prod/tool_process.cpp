#include "prod/tool_process.h"

#include <csignal>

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

bool names_folder(const ProcessFacts& facts, const MigrationFolder& folder) {
  const std::string inside = folder.path().string() + "/";
  for (size_t word = 1; word < facts.arguments.size(); ++word) {
    if (facts.arguments[word].starts_with(inside)) return true;
  }
  return false;
}

// In a joined command line the program cannot be told from its arguments by blanks (its
// real path has them): it must be the tool's own path, followed by the tool's first
// argument, always "-src_path" (tool_command.h).
bool is_joined_tool_of(const std::string& command_line, const std::filesystem::path& program,
                       const MigrationFolder& folder) {
  const std::string start = program.string() + " -src_path ";
  return command_line.starts_with(start) &&
         command_line.find(" " + folder.path().string() + "/", start.size() - 1) !=
             std::string::npos;
}

bool runs(MigrationServices& services, pid_t pid, std::optional<int64_t> start_time) {
  const std::optional<ProcessFacts> facts = services.processes.find(pid);
  return facts && !facts->ended && (!start_time || facts->start_time == *start_time);
}

}  // namespace

bool is_tool_of(const ProcessFacts& facts, uid_t service_uid, const std::filesystem::path& program,
                const MigrationFolder& folder) {
  if (facts.ended || facts.uid != service_uid || facts.arguments.empty()) return false;
  if (facts.arguments_joined) return is_joined_tool_of(facts.arguments.front(), program, folder);
  return base_name(facts.arguments.front()) == kToolName && names_folder(facts, folder);
}

std::optional<pid_t> find_tool(MigrationServices& services, const MigrationFolder& folder,
                               const ToolRecord& record) {
  const std::filesystem::path program = migration_tool_program(services.settings);
  if (record.pid && record.start_time) {
    const auto facts = services.processes.find(static_cast<pid_t>(*record.pid));
    const bool same_start = facts && facts->start_time == *record.start_time;
    if (facts && same_start && is_tool_of(*facts, services.service_uid, program, folder)) {
      return facts->pid;
    }
    return std::nullopt;
  }
  for (const ProcessFacts& facts : services.processes.scan()) {
    if (is_tool_of(facts, services.service_uid, program, folder)) return facts.pid;
  }
  return std::nullopt;
}

bool kill_tool_and_wait(MigrationServices& services, pid_t pid) {
  const std::optional<ProcessFacts> before = services.processes.find(pid);
  if (!before) return true;
  services.signal(-pid, SIGKILL);
  const Clock::TimePoint deadline = services.clock.now() + services.times.kill_wait_limit;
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
