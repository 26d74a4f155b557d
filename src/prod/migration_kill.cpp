#include "prod/migration_kill.h"

#include "core/errors.h"
#include "core/logging.h"
#include "migration_protocol/migration_status.h"
#include "prod/post_migration.h"
#include "prod/state_file.h"
#include "prod/tool_process.h"

namespace quarn::prod {
namespace {

StepReply not_found_reply(const MigrationFolder& folder) {
  logging::module_utils_log()->debug("Migration {} not found", folder.id());
  return message_reply(404, "Migration not found");
}

bool source_copy_waits(MigrationServices& services, const MigrationFolder& folder) {
  return plain_file_at(
      migration_places(services.settings, folder, read_migration_state(folder)).source_copy);
}

// Once whoever works on the files (the supervising thread) is done, the previous file is
// returned, unless that worker returned it already. A return that is refused (a file that
// is not the migrated one stands at the production path) leaves 73 with a text saying
// where the previous file is kept, and may be retried; one whose file will not open leaves
// 73 saying the file is out of service, and the failure is thrown.
StepReply return_when_free(MigrationServices& services, const MigrationFolder& folder) {
  const std::optional<ActiveLock> active =
      ActiveLock::take_within(folder, services.clock, services.times.kill_wait_limit);
  if (!active) {  // the supervising thread, seeing 73, returns the file as it ends
    logging::module_utils_log()->debug("Migration {} still returns the previous file itself",
                                       folder.id());
    return message_reply(500, "Migration " + folder.id() +
                                  " is still returning the previous file itself; its status "
                                  "tells when that is done.");
  }
  if (!finish_canceled_return(services, folder).back) {
    logging::module_utils_log()->debug("Error moving original source back for migration {}",
                                       folder.id());
    return message_reply(500, "Error moving original source back");
  }
  return message_reply(200, "Successfully killed migration");
}

// The tool is looked for also before the run has written a status: the run's worker may
// have died after the tool started.
StepReply cancel_running_tool(MigrationServices& services, const MigrationFolder& folder) {
  const ToolRecord record = read_migration_state(folder).run.tool;
  if (const std::optional<pid_t> tool = find_tool(services, folder, record, ToolOf::kRun)) {
    if (!kill_tool_and_wait(services, *tool)) {
      logging::module_utils_log()->debug("Error killing migration {}", folder.id());
      return message_reply(500, "Error killing migration");
    }
    logging::module_utils_log()->debug("Successfully killed migration {}", folder.id());
  }
  return return_when_free(services, folder);
}

// Writes 73 when there is something to cancel — the running tool (51), or before the run
// the production file moved into the folder — and tells whether there is. Once canceled,
// a kill is retried as long as the previous file is not back and open: nothing else
// brings it back but the recovery of a status request.
bool write_cancel(MigrationServices& services, const MigrationFolder& folder) {
  const RunRecord run = read_migration_state(folder).run;
  const std::optional<int> status = run.status;
  if (!status && !source_copy_waits(services, folder)) return false;
  const StatusChange change =
      update_migration_status(folder, LeavingFrom::before_run_or({migration_protocol::kMigrating}),
                              migration_protocol::kCanceled, kCancelingText);
  if (change.applied) return true;
  return change.found == migration_protocol::kCanceled &&
         (source_copy_waits(services, folder) || !run.previous_back);
}

// A write of 73 that reported a failure may still have landed (the file was replaced, its
// folder's sync failed): the state read again tells.
bool cancel_recorded(const MigrationFolder& folder) {
  try {
    const RunRecord run = read_migration_state(folder).run;
    return run.status == migration_protocol::kCanceled && !run.previous_back;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

StepReply kill_migration(MigrationServices& services, const MigrationFolder& folder) {
  try {
    read_migration_state(folder);
  } catch (const Error& e) {  // no state file: no migration to cancel
    logging::module_utils_log()->debug("{}", e.what());
    return not_found_reply(folder);
  }
  bool cancel = false;
  try {
    cancel = write_cancel(services, folder);
  } catch (const Error& e) {
    // Without 73 on record nothing is touched: the tool's end would read as its failure,
    // and no later request would know that a kill owns the return. The migration stays as
    // it was and as its status says (the tool running, or before the run the file in the
    // folder where the move step put it), and the kill may be sent again.
    if (!cancel_recorded(folder)) {
      logging::module_utils_log()->debug(
          "Error killing migration {}: the cancel could not be recorded: {}", folder.id(),
          e.what());
      return message_reply(500, "Error killing migration");
    }
    cancel = true;
  }
  if (cancel) return cancel_running_tool(services, folder);
  return not_found_reply(folder);
}

}  // namespace quarn::prod
