#include "prod/migration_kill.h"

#include "core/errors.h"
#include "core/logging.h"
#include "prod/migration_status.h"
#include "prod/post_migration.h"
#include "prod/state_file.h"
#include "prod/tool_process.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;

std::shared_ptr<spdlog::logger> log() { return logging::component(logging::kModuleUtils); }

const char* const kCanceledText = "Migration was canceled by the user.";

StepReply not_found(const MigrationFolder& folder) {
  log()->debug("Migration {} not found", folder.id());
  return message_reply(404, "Migration not found");
}

bool source_copy_waits(MigrationServices& services, const MigrationFolder& folder) {
  const MigrationPlaces places =
      migration_places(services.settings, folder, read_info_from_migration_json(folder));
  std::error_code error;
  return std::filesystem::is_regular_file(places.source_copy, error);
}

// Once whoever works on the files (the supervising thread) is done, the previous file is
// returned, unless that worker returned it already.
StepReply return_when_free(MigrationServices& services, const MigrationFolder& folder) {
  const std::optional<ActiveLock> active =
      ActiveLock::take_within(folder, services.clock, services.times.kill_wait_limit);
  const FileReturn returned =
      active ? return_previous_file(services, folder) : FileReturn{false, "still worked on"};
  if (!returned.back) {
    log()->debug("Error moving original source back for migration {}", folder.id());
    return message_reply(500, "Error moving original source back");
  }
  clean_on_failure(folder);
  return message_reply(200, "Successfully killed migration");
}

StepReply cancel_running_tool(MigrationServices& services, const MigrationFolder& folder) {
  const ToolRecord record = tool_record_of(read_info_from_migration_json(folder));
  if (const std::optional<pid_t> tool = find_tool(services, folder, record)) {
    if (!kill_tool_and_wait(services, *tool)) {
      log()->debug("Error killing migration {}", folder.id());
      return message_reply(500, "Error killing migration");
    }
    log()->debug("Successfully killed migration {}", folder.id());
  }
  return return_when_free(services, folder);
}

}  // namespace

StepReply kill_migration(MigrationServices& services, const MigrationFolder& folder) {
  StatusChange change;
  try {
    change = update_migration_status(folder, LeavingFrom::before_run_or({kMigrating}), kCanceled,
                                     kCanceledText);
  } catch (const Error& e) {
    log()->debug("{}", e.what());
    return not_found(folder);
  }
  if (!change.applied) return not_found(folder);
  if (change.found) return cancel_running_tool(services, folder);
  if (!source_copy_waits(services, folder)) return not_found(folder);
  return return_when_free(services, folder);
}

}  // namespace quarn::prod
