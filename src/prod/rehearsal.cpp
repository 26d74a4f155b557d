#include "prod/rehearsal.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <memory>

#include "core/errors.h"
#include "core/json_members.h"
#include "core/logging.h"
#include "core/secret_mask.h"
#include "fms/privileged_files.h"
#include "fms/resource_checks.h"
#include "migration_protocol/payload_rules.h"
#include "process/command_masking.h"
#include "prod/migration_run.h"
#include "prod/migration_worker.h"
#include "prod/payload_checks.h"
#include "prod/staged_file.h"
#include "prod/state_file.h"
#include "prod/supervision.h"
#include "prod/tool_command.h"
#include "prod/tool_process.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;
using migration_protocol::max_duration_minutes;
using migration_protocol::payload_text;
namespace fs = std::filesystem;

constexpr std::string_view kRunning = "running";
constexpr std::string_view kSucceeded = "succeeded";
constexpr std::string_view kFailed = "failed";
constexpr std::string_view kSummaryStart = "== Summary ==";
// The online copy takes as much room again as the file, beside the target's 1.2 times.
constexpr double kRehearsalDiskFactor = 2.2;

// Everything the rehearsal's thread needs, taken from the state file and the payload
// before the reply.
struct Rehearsal {
  fms::AdminCredentials admin;
  std::string file_path;  // FileMaker's folder of the production file
  std::string file_name;
  ToolFiles files;
  process::Command command;
  Clock::Duration time_limit{};
  std::vector<std::string> secrets;
};

struct Outcome {
  double tool_seconds = 0;
  bool tool_ran = false;
  std::vector<std::string> summary;
  std::optional<std::string> error;
};

// A rehearsal that ended before its tool did anything.
Outcome failed_before_tool(std::string error) {
  Outcome outcome;
  outcome.error = std::move(error);
  return outcome;
}

fs::path log_of(const MigrationFolder& folder) {
  return rehearsal_folder(folder) / "rehearsal.log";
}

std::optional<Json> read_record(const MigrationFolder& folder) {
  std::ifstream stream(rehearsal_record_file(folder), std::ios::binary);
  if (!stream) return std::nullopt;
  try {
    return Json::parse(stream);
  } catch (const Json::exception& e) {
    throw Error("The rehearsal record of " + folder.id() + " is not JSON: " + e.what());
  }
}

void write_record(const MigrationFolder& folder, const Json& record) {
  replace_whole(folder.files(), rehearsal_record_file(folder), record.dump(4), kPrivateFileMode);
}

// Only the rehearsal's holder of the active lock edits the record, so no state lock.
void change_record(const MigrationFolder& folder, const std::function<void(Json&)>& edit) {
  Json record = read_record(folder).value_or(Json::object());
  edit(record);
  write_record(folder, record);
}

bool is_running(const std::optional<Json>& record) {
  return record && record->value("state", std::string()) == kRunning;
}

double tenths(double seconds) { return std::round(seconds * 10) / 10; }

// The rehearsal's own folder, new and readable by the service account alone; leftovers
// of an earlier rehearsal go first.
void make_rehearsal_folder(const MigrationFolder& folder) {
  const fs::path path = rehearsal_folder(folder);
  folder.files().remove(path);
  folder.files().make_folder(path, kPrivateFolderMode);
}

// The copy, the scratch target, the log, and the temporary folder FileMaker Server wrote
// the copy into when the worker died during the copy. The record is a file in the folder,
// so its work folder is removed only when it is one make_temp_dir made: any other path
// (another migration's folder, a link) is logged and left. Throws quarn::Error.
void remove_rehearsal_files(const MigrationFolder& folder, const std::optional<Json>& record) {
  folder.files().remove(rehearsal_folder(folder));
  const Json* work = record ? find_member(*record, {"copy_work_folder"}) : nullptr;
  if (!work || !work->is_string() || work->get<std::string>().empty()) return;
  const fs::path path = work->get<std::string>();
  if (fms::is_made_temp_dir(path)) {
    folder.files().remove(path);
  } else {
    logging::migration_log()->warn(
        "The rehearsal record of {} names {} as its work folder, which is no temporary folder "
        "of the handler's; it was left as it is",
        folder.id(), path.string());
  }
}

// The temporary folder of the online copy, written down before the server writes there,
// so that the copy is found and removed even when the worker dies during it.
fs::path make_work_folder(const MigrationFolder& folder) {
  fs::path work = fms::make_temp_dir();
  change_record(folder, [&work](Json& record) { record["copy_work_folder"] = work.string(); });
  return work;
}

Outcome watch(MigrationServices& services, const MigrationFolder& folder, const Rehearsal& job,
              process::RunningProcess& tool, Clock::TimePoint started) {
  std::optional<int> exit_status;
  try {
    exit_status = tool.wait_until(started + job.time_limit);
  } catch (...) {
    stop_tool_quietly(services, tool);
    throw;
  }
  if (!exit_status) stop_tool_quietly(services, tool);
  Outcome outcome;
  outcome.tool_ran = true;
  outcome.tool_seconds =
      tenths(std::chrono::duration<double>(services.clock.now() - started).count());
  outcome.summary = summary_lines(log_of(folder), job.secrets);
  if (!exit_status) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(job.time_limit).count();
    outcome.error = "Rehearsal timed out (" + std::to_string(seconds) + " seconds).";
  } else if (*exit_status != 0) {
    outcome.error = tool_failure_text(log_of(folder), *exit_status, job.secrets);
  }
  return outcome;
}

// The online copy, then the tool within the time limit. Throws quarn::Error.
Outcome rehearse(MigrationServices& services, const MigrationFolder& folder, const Rehearsal& job) {
  make_rehearsal_folder(folder);
  services.hosted.copy_online(job.admin, job.file_path, job.file_name, job.files.source,
                              [&folder] { return make_work_folder(folder); });
  change_record(folder, [](Json& record) { record.erase("copy_work_folder"); });
  const Clock::TimePoint started = services.clock.now();
  const auto tool =
      start_supervised_tool(services, job.command, rehearsal_folder(folder), log_of(folder));
  try {
    const std::optional<int64_t> start_time = tool_start_time(services, *tool);
    change_record(folder, [&](Json& record) {
      record["tool_pid"] = tool->pid();
      record["tool_start_time"] = start_time ? Json(*start_time) : Json(nullptr);
    });
  } catch (...) {
    stop_tool_quietly(services, *tool);
    throw;
  }
  return watch(services, folder, job, *tool, started);
}

void finish_record(const MigrationFolder& folder, const Outcome& outcome) {
  change_record(folder, [&outcome](Json& record) {
    record["state"] = std::string(outcome.error ? kFailed : kSucceeded);
    record["tool_seconds"] = outcome.tool_seconds;
    record["predicted_out_of_service_seconds"] =
        outcome.tool_ran ? tenths(outcome.tool_seconds + kHandlerSecondsAroundTool) : 0.0;
    record["summary"] = outcome.summary;
    record["error"] = outcome.error ? Json(*outcome.error) : Json(nullptr);
    for (const char* member : {"tool_pid", "tool_start_time", "copy_work_folder"}) {
      record.erase(member);
    }
  });
}

// The thread's body. Every failure of the handler is a std::exception: it ends the
// rehearsal failed with its files removed. Anything else ends the worker process, as its
// death does, and the next read of the record takes the rehearsal up.
void rehearsal_thread(MigrationServices& services, const MigrationFolder& folder,
                      const Rehearsal& job, ActiveLock active) {
  Outcome outcome;
  try {
    outcome = rehearse(services, folder, job);
  } catch (const std::exception& e) {
    outcome.error = mask_known_secrets(e.what(), job.secrets);
  }
  try {
    remove_rehearsal_files(folder, read_record(folder));
    finish_record(folder, outcome);
  } catch (const std::exception& e) {
    // The record still says "running" with the lock free: the next read ends it.
    logging::module_utils_log()->debug("Rehearsal of {} could not be ended: {}", folder.id(),
                                       mask_known_secrets(e.what(), job.secrets));
  }
  (void)active;  // held until here: the thread's whole life
}

// Why a rehearsal may not start with these files and this payload; nothing when it may.
std::optional<StepReply> unready(MigrationServices& services, const MigrationFolder& folder,
                                 const Json& payload, const MigrationState& state) {
  try {
    check_payload(payload, services.settings.os.file_type);
    refuse_other_files(payload, state.document());
  } catch (const Error& e) {
    return message_reply(400, e.what());
  }
  const fs::path production = state.production_path(services.settings.os.file_type);
  if (!plain_file_at(production)) {
    return message_reply(400, "The production file is not at " + production.string() +
                                  "; a rehearsal copies it while it is hosted.");
  }
  // A source copy in the folder means the steps of the real run have begun (the file at
  // the production path may be the migrated one, or none is hosted): no rehearsal then.
  if (plain_file_at(folder.source_copy(state.prod_file_name()))) {
    return message_reply(409, "Migration " + folder.id() +
                                  " has moved the production file into its folder; a rehearsal "
                                  "runs only before the real run's steps.");
  }
  const fs::path clone = folder.clone(payload_text(state.document(), {"dev", "file", "name"}));
  if (!plain_file_at(clone)) {
    return message_reply(400, "The clone has not been uploaded to migration " + folder.id() + " (" +
                                  clone.string() + " is missing).");
  }
  if (!fms::enough_ram_available(production, services.resources)) {
    return message_reply(500, std::string(kNotEnoughMemory));
  }
  const double size = static_cast<double>(fs::file_size(production));
  if (static_cast<double>(services.resources.free_disk_bytes(folder.path())) <=
      size * kRehearsalDiskFactor) {
    return message_reply(500, std::string(kNotEnoughDisk));
  }
  return std::nullopt;
}

Rehearsal rehearsal_of(MigrationServices& services, const MigrationFolder& folder,
                       const Json& payload, const MigrationState& state) {
  Rehearsal job;
  job.admin = state.admin();
  job.file_path = payload_text(state.document(), {"prod", "file", "path"});
  job.file_name = state.prod_file_name();
  const fs::path own = rehearsal_folder(folder);
  job.files = {own / folder.source_copy(job.file_name).filename(),
               own / folder.target(job.file_name).filename()};
  job.command = migration_tool_command(services.settings, folder, payload, job.files);
  job.time_limit = std::chrono::minutes(max_duration_minutes(payload));
  job.secrets = command_secrets(job.command);
  std::ranges::copy(payload_secrets(state.document()), std::back_inserter(job.secrets));
  job.secrets.push_back(job.admin.password);
  return job;
}

Json new_record(const Clock& clock) {
  return {{"state", std::string(kRunning)},
          {"started_at",
           std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch())
               .count()},
          {"tool_seconds", 0},
          {"predicted_out_of_service_seconds", 0},
          {"summary", Json::array()},
          {"error", nullptr}};
}

StepReply start_checked(MigrationServices& services, const MigrationFolder& folder,
                        const Json& payload) {
  // A dead worker's tool may still read its copy: it is stopped before a new one is made.
  end_abandoned_rehearsal(services, folder);
  std::optional<ActiveLock> active = ActiveLock::try_take(folder);
  if (auto refusal = busy_refusal(folder, active)) return *refusal;
  const MigrationState state = read_migration_state(folder);
  if (auto refusal = unready(services, folder, payload, state)) return *refusal;
  const Rehearsal job = rehearsal_of(services, folder, payload, state);
  logging::module_utils_log()->debug("Rehearsing migration {}: {}", folder.id(),
                                     process::masked_command_text(job.command));
  write_record(folder, new_record(services.clock));
  auto lock = std::make_shared<ActiveLock>(std::move(*active));
  try {
    services.launch([&services, folder, job, lock]() mutable {
      rehearsal_thread(services, folder, job, std::move(*lock));
    });
  } catch (const std::exception& e) {
    const std::string text = "The rehearsal could not be started: " + std::string(e.what());
    finish_record(folder, failed_before_tool(text));
    return message_reply(500, text);
  }
  return message_reply(200, "Rehearsal started.");
}

}  // namespace

fs::path rehearsal_folder(const MigrationFolder& folder) { return folder.rehearsal_folder(); }

fs::path rehearsal_record_file(const MigrationFolder& folder) {
  return folder.path() / "rehearsal.json";
}

std::vector<std::string> summary_lines(const fs::path& log,
                                       const std::vector<std::string>& secrets) {
  std::vector<std::string> lines;
  std::ifstream stream(log, std::ios::binary);
  bool in_summary = false;
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    std::string first(line, start, 7);
    for (char& c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    in_summary = in_summary || line.substr(start).starts_with(kSummaryStart);
    if (in_summary || first.starts_with("warning") || first.starts_with("error")) {
      lines.push_back(mask_known_secrets(line, secrets));
    }
  }
  return lines;
}

bool rehearsal_runs(const MigrationFolder& folder) { return is_running(read_record(folder)); }

StepReply start_rehearsal(MigrationServices& services, const MigrationFolder& folder,
                          const Json& payload) {
  try {
    return start_checked(services, folder, payload);
  } catch (const std::exception& e) {
    return message_reply(500, std::string("Error starting rehearsal: ") + e.what());
  }
}

void end_abandoned_rehearsal(MigrationServices& services, const MigrationFolder& folder) {
  if (!is_running(read_record(folder))) return;
  const std::optional<ActiveLock> active = ActiveLock::try_take(folder);
  if (!active) return;  // its thread still works, or someone else holds the migration
  const std::optional<Json> record = read_record(folder);
  if (!is_running(record)) return;  // the thread ended it before the lock was free
  if (const std::optional<pid_t> pid =
          find_tool(services, folder, tool_record_in(*record), ToolOf::kRehearsal)) {
    if (!kill_tool_and_wait(services, *pid)) {
      throw Error("The rehearsal's tool of " + folder.id() + " (pid " + std::to_string(*pid) +
                  ") could not be stopped.");
    }
  }
  remove_rehearsal_files(folder, record);
  finish_record(folder, failed_before_tool("The rehearsal's worker process ended before the "
                                           "rehearsal; its copy and scratch target were removed."));
}

StepReply rehearsal_reply(MigrationServices& services, const MigrationFolder& folder) {
  try {
    end_abandoned_rehearsal(services, folder);
    const std::optional<Json> record = read_record(folder);
    if (!record) return message_reply(404, "No rehearsal for this migration");
    Json shown = Json::object();
    for (const char* member : {"state", "started_at", "tool_seconds",
                               "predicted_out_of_service_seconds", "summary", "error"}) {
      const Json* value = find_member(*record, {member});
      shown[member] = value ? *value : Json(nullptr);
    }
    return {200, Json{{"rehearsal", shown}}};
  } catch (const std::exception& e) {
    return message_reply(500, e.what());
  }
}

}  // namespace quarn::prod
