#include "prod/migration_run.h"

#include "core/errors.h"
#include "core/json_members.h"
#include "core/logging.h"
#include "migration_protocol/migration_status.h"
#include "migration_protocol/payload_rules.h"
#include "process/command_masking.h"
#include "prod/payload_checks.h"
#include "prod/post_migration.h"
#include "prod/rehearsal.h"
#include "prod/state_file.h"
#include "prod/supervision.h"
#include "prod/tool_command.h"
#include "prod/tool_process.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Throws the reason a run may not start: the files are not as a run needs them.
void refuse_unready_files(const MigrationPlaces& places, const MigrationFolder& folder) {
  if (!plain_file_at(places.source_copy)) {
    throw Error("The production file has not been moved into migration " + folder.id() + " (" +
                places.source_copy.string() + " is missing).");
  }
  if (stands_at(places.production)) {
    throw Error("A file stands at " + places.production.string() +
                "; the migration would put its result over it.");
  }
}

// The status code and text when memory or disk are too small for the source copy.
std::optional<std::pair<int, std::string_view>> resource_shortage(MigrationServices& services,
                                                                  const fs::path& source) {
  if (!fms::enough_ram_available(source, services.resources)) {
    return std::pair{migration_protocol::kMemoryTooSmall, kNotEnoughMemory};
  }
  if (!fms::enough_disk_space_available(source, services.resources)) {
    return std::pair{migration_protocol::kDiskTooSmall, kNotEnoughDisk};
  }
  return std::nullopt;
}

Clock::Duration time_limit_of(const Json& payload) {
  return std::chrono::minutes(migration_protocol::max_duration_minutes(payload));
}

// The supervising thread started with a share of the run's active lock, which it holds
// for its whole life. Throws when its command cannot be built or the thread not started.
void launch_supervision(MigrationServices& services, const MigrationFolder& folder,
                        const Json& payload, std::shared_ptr<ActiveLock> lock) {
  logging::module_utils_log()->debug("migrating into {}", folder.path().string());
  const Clock::Duration limit = time_limit_of(payload);
  logging::module_utils_log()->debug(
      "max_duration: {}", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  const process::Command command = migration_tool_command(services.settings, folder, payload);
  logging::module_utils_log()->debug("Running command: {}", process::masked_command_text(command));
  services.launch([&services, folder, command, limit, lock = std::move(lock)]() mutable {
    threaded_migration(services, folder, command, limit, std::move(*lock));
  });
}

// The run's reply once the supervising thread is under way: it has reported the start,
// or that the run ended before it got under way (72, written by the thread: the tool could
// not be started, or it was stopped again when its start could not be recorded).
StepReply start_reply(MigrationServices& services, const MigrationFolder& folder) {
  const std::optional<int> reported = wait_for_start_report(services, folder);
  const RunRecord run = read_migration_state(folder).run;
  if (reported && (*reported == migration_protocol::kUnexpectedError || !run.tool.pid)) {
    return message_reply(500, "Error starting migration: " +
                                  run.status_message.value_or(
                                      std::string(migration_protocol::status_message(*reported))));
  }
  return message_reply(200, "Migration with id:" + folder.id() + " started.");
}

// A canceled migration is created again to run again; its file, waiting in the folder, is
// returned by the refusal (not_started).
void refuse_canceled(const MigrationFolder& folder) {
  if (read_migration_state(folder).run.status == migration_protocol::kCanceled) {
    throw Error("Migration " + folder.id() + " was canceled; create it again to run it.");
  }
}

// Nothing may start while someone works on the migration's files or its tool runs, and a
// migration runs once: after its run the production path holds what that run left there,
// and a second tool would take whatever stands in the folder for the production file.
void refuse_second_run(const MigrationFolder& folder, bool lock_free) {
  const std::optional<int> status = read_migration_state(folder).run.status;
  if (!lock_free || (status && migration_protocol::is_running(*status))) {
    throw Error("Migration " + folder.id() + " is already running.");
  }
  if (status && *status != migration_protocol::kCanceled) {
    throw Error("Migration " + folder.id() + " has run already (status " + std::to_string(*status) +
                "); create it again to run it again.");
  }
}

// The outcome of an earlier run is forgotten once this run may start, so that a kill
// before this run is told apart from it.
void forget_previous_run(const MigrationFolder& folder) {
  change_migration_state(folder, [](RunRecord& run) { run.forget_run(); });
}

// The production file waits in the folder for a run that will not come: the source copy
// stands and nothing stands at the production path to be replaced by its return.
bool previous_file_waits(const MigrationServices& services, const MigrationFolder& folder) {
  const MigrationPlaces places =
      migration_places(services.settings, folder, read_migration_state(folder));
  return plain_file_at(places.source_copy) && !stands_at(places.production);
}

// A run that fails before its thread starts returns the moved production file and opens
// it (72), so that it is never left out of service without a status saying so.
StepReply not_started(MigrationServices& services, const MigrationFolder& folder,
                      const std::string& reason) {
  if (!previous_file_waits(services, folder)) {
    return message_reply(500, "Error starting migration: " + reason);
  }
  const std::string text = "Migration could not be started: " + reason;
  if (read_migration_state(folder).run.status == migration_protocol::kCanceled) {
    finish_canceled_return(services, folder);  // 73 stands, telling where the file is
  } else {
    revert_with_status(services, folder, LeavingFrom::before_run_or({}),
                       migration_protocol::kUnexpectedError, text);
  }
  return message_reply(500, "Error starting migration: " + text);
}

// Everything between the refusal of a second run and the supervising thread, under the
// run's active lock. The reply when the run ends here, nothing once the thread has it.
std::optional<StepReply> prepare_and_launch(MigrationServices& services,
                                            const MigrationFolder& folder, const Json& payload,
                                            ActiveLock active) {
  // Held until the end of this function, so that a failure is reverted under it.
  auto lock = std::make_shared<ActiveLock>(std::move(active));
  try {
    check_payload(payload, services.settings.os.file_type);
    refuse_canceled(folder);
    const MigrationState state = read_migration_state(folder);
    refuse_other_files(payload, state.document());
    const MigrationPlaces places = migration_places(services.settings, folder, state);
    refuse_unready_files(places, folder);
    forget_previous_run(folder);
    if (const auto shortage = resource_shortage(services, places.source_copy)) {
      const std::string text(shortage->second);
      logging::module_utils_log()->debug("{}", text);
      revert_with_status(services, folder, LeavingFrom::before_run_or({}), shortage->first, text);
      return message_reply(500, text);
    }
    launch_supervision(services, folder, payload, lock);
    return std::nullopt;
  } catch (const Error& e) {
    return not_started(services, folder, e.what());
  }
}

StepReply run_checked(MigrationServices& services, const MigrationFolder& folder,
                      const Json& payload) {
  end_abandoned_rehearsal(services, folder);
  if (rehearsal_runs(folder)) {
    return message_reply(kConflict, "Error starting migration: Migration " + folder.id() +
                                        " is being rehearsed; run it once the rehearsal has "
                                        "ended.");
  }
  std::optional<ActiveLock> active = ActiveLock::try_take(folder);
  refuse_second_run(folder, active.has_value());
  // A worker that died after starting the tool, before the tool's status was written,
  // left it running on these files: never a second tool beside it. One that will not go
  // refuses the run, nothing touched.
  stop_leftover_tool(services, folder);
  if (auto ended = prepare_and_launch(services, folder, payload, std::move(*active))) {
    return *ended;
  }
  return start_reply(services, folder);
}

}  // namespace

void refuse_other_files(const Json& payload, const Json& state) {
  for (const MemberPath& path :
       {MemberPath{"prod", "file", "name"}, {"prod", "file", "path"}, {"dev", "file", "name"}}) {
    if (migration_protocol::payload_text(payload, path) !=
        migration_protocol::payload_text(state, path)) {
      throw Error("The run names another " + dotted(path) +
                  " than the migration was created with.");
    }
  }
}

std::optional<int> wait_for_start_report(MigrationServices& services,
                                         const MigrationFolder& folder) {
  const Clock::TimePoint deadline = services.clock.now() + services.times.start_report_limit;
  for (;;) {
    const RunRecord run = read_migration_state(folder).run;
    if (run.status && run.started_at) return run.status;
    if (services.clock.now() >= deadline) return std::nullopt;
    services.clock.sleep_for(services.times.poll);
  }
}

StepReply run_migration(MigrationServices& services, const MigrationFolder& folder,
                        const Json& payload) {
  try {
    return run_checked(services, folder, payload);
  } catch (const std::exception& e) {
    return message_reply(500, std::string("Error starting migration: ") + e.what());
  }
}

}  // namespace quarn::prod
