#include "dev/remote_migration.h"

#include <limits>

#include "core/errors.h"
#include "core/logging.h"
#include "core/secret_mask.h"
#include "dev/activity_warning.h"
#include "migration_protocol/migration_status.h"

namespace quarn::dev {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kReadFailure = "Could not check migration status on target server : ";
constexpr std::string_view kNotStarted = "Migration could not be started";
constexpr std::string_view kDidNotFinish = "Migration did not finish in time";
// The most of the migration log one read asks for: a poll of a fast-growing log reads it in
// parts of this size, so no reply is ever larger.
constexpr uint64_t kLogReadBytes = uint64_t{4} << 20;

}  // namespace

// The lines and the engine status of one request step, as the engine's users know them.
struct RemoteStepText {
  std::string_view debug;
  int code;
  std::string_view info;
  std::string_view reply_debug;
  std::string_view report;
  std::string_view error;
  // The production side acts on an accepted request whatever the engine then takes: after
  // it, an engine write that fails is a warning and the deployment goes on.
  bool acts_once_accepted = false;
};

namespace {

constexpr RemoteStepText kCreate{"DEBUG: CREATING MIGRATION",
                                 migration_protocol::kInitializing,
                                 "Instantiating migration on target server ...",
                                 "DEBUG: Create migration response: ",
                                 "Instantiated module update on target server ",
                                 "Could not instantiate migration on target server : "};
constexpr RemoteStepText kUpload{"DEBUG: DEPLOYING CLONE",
                                 migration_protocol::kDeployingClone,
                                 "Deploying clone for data migration...",
                                 "DEBUG: Deploy clone response: ",
                                 "Deployed clone for data migration",
                                 "Could not deploy clone to prod server: "};
constexpr RemoteStepText kClose{"DEBUG: CLOSING SOURCE",
                                migration_protocol::kClosingProdFile,
                                "Closing source file for migration...",
                                "DEBUG: Close source response: ",
                                "Closed source file for migration",
                                "Could not close source on target server : "};
constexpr RemoteStepText kMove{"DEBUG: MOVING SOURCE",
                               migration_protocol::kStartingMigration,
                               "Moving source file for migration...",
                               "DEBUG: Move source response: ",
                               "Moved source file for migration",
                               "Could not move source on target server : "};
constexpr RemoteStepText kRun{"DEBUG: RUNNING MIGRATION",
                              migration_protocol::kMigrationRequested,
                              "Starting data migration...",
                              "DEBUG: Run migration response: ",
                              "Started data migration",
                              "Could not start data migration on target server : ",
                              true};

}  // namespace

RemoteMigration::RemoteMigration(RemoteMigrationPlan plan, fms::ProductionClient& production,
                                 DeploymentRecords& records, ActivityLog& activity, Clock& clock,
                                 PollTimes times)
    : plan_(std::move(plan)),
      production_(production),
      records_(records),
      activity_(activity),
      clock_(clock),
      times_(times),
      secrets_(secret_member_values(plan_.info.all_info)),
      forwarder_(plan_.info.migration_id, records, activity, secrets_) {}

std::string RemoteMigration::quoted(std::string_view outside) const {
  return mask_known_secrets(std::string(outside), secrets_);
}

void RemoteMigration::run_to_end() {
  const std::string& id = plan_.info.migration_id;
  run_step(kCreate, [&] { return production_.create(id, plan_.info.all_info).dump(); });
  run_step(kUpload,
           [&] { return production_.upload(id, plan_.clone_name, plan_.clone_folder).dump(); });
  try {
    run_migration();
  } catch (...) {
    // Whatever went wrong, a closed production file is given back before the failure goes
    // on: it must never stay out of service without a word.
    if (close_requested_) bring_production_file_back();
    throw;
  }
  conclude(poll_until_ended());
}

void RemoteMigration::run_migration() {
  const std::string& id = plan_.info.migration_id;
  run_step(kClose, [&] {
    close_requested_ = true;
    return production_.close_source(id, plan_.info.all_info).dump();
  });
  run_step(kMove, [&] { return production_.move_source(id, plan_.info.all_info).dump(); });
  try {
    run_step(kRun, [&] {
      production_.run(id, plan_.info.all_info);
      return std::string("True");  // the run's reply has no body to show
    });
  } catch (const Error&) {
    // The production side may have ended the run with a code of its own (memory, disk).
    refresh_status_quietly();
    throw;
  }
}

void RemoteMigration::run_step(const RemoteStepText& step,
                               const std::function<std::string()>& request) {
  logging::migration_log()->debug(step.debug);
  const auto fail = [&](const Error& e) {
    activity_.log("ERROR", std::string(step.error) + quoted(e.what()));
  };
  std::string reply;
  try {
    set_engine_status(step.code);
    activity_.log("INFO", step.info);
    reply = request();
  } catch (const Error& e) {
    fail(e);
    throw;
  }
  logging::migration_log()->debug(std::string(step.reply_debug) + quoted(reply));
  try {
    activity_.log("REPORT", step.report);
  } catch (const Error& e) {
    if (!step.acts_once_accepted) {
      fail(e);
      throw;
    }
    log_without_failing(
        activity_, "WARNING",
        std::string(step.report) + ", but the engine did not record it: " + quoted(e.what()));
  }
}

void RemoteMigration::set_engine_status(int code) {
  if (!plan_.info.migration_record_id) throw Error("Migration record id is None");
  records_.set_migration_status(*plan_.info.migration_record_id, code,
                                std::string(migration_protocol::status_message(code)));
}

// Once the run was accepted, what the engine holds changes nothing on the production side:
// a status it did not take is a warning, and the next poll writes again.
void RemoteMigration::record_status_without_failing(int code) {
  try {
    set_engine_status(code);
  } catch (const Error& e) {
    log_without_failing(
        activity_, "WARNING",
        "Could not record migration status " + std::to_string(code) + ": " + quoted(e.what()));
  }
}

std::optional<int> RemoteMigration::read_status() {
  last_reply_ = production_.status(plan_.info.migration_id);
  const std::optional<int64_t> code = last_reply_.status;
  if (!code || *code > std::numeric_limits<int>::max()) return std::nullopt;
  plan_.info.status_code = static_cast<int>(*code);
  logging::migration_log()->debug("DEBUG: Migration status: {}", *code);
  return plan_.info.status_code;
}

void RemoteMigration::refresh_status_quietly() {
  try {
    read_status();
  } catch (const Error& e) {
    logging::migration_log()->debug("DEBUG: Migration status not read: {}", quoted(e.what()));
  }
}

int RemoteMigration::poll_until_ended() {
  const Clock::TimePoint deadline = clock_.now() + times_.limit;
  for (;;) {
    // The read comes before the deadline test, so at least one read is made even with a limit of
    // zero. With a limit of 60 s, a pause of 10 s and reads that take no time, reads fall at 0, 10
    // and so on up to 60, and the seventh is the last.
    if (const std::optional<int> ended = poll_once()) return *ended;
    if (clock_.now() >= deadline) throw Error(std::string(kDidNotFinish));
    clock_.sleep_for(times_.pause);
  }
}

// One status read and what it asks for: nothing more while the migration is starting or
// running (then the running code and the new log lines reach the engine), else its end.
std::optional<int> RemoteMigration::poll_once() {
  std::optional<int> status;
  try {
    status = read_status();
  } catch (const Error& e) {
    if (++failed_reads_in_row_ > kStatusReadRetries) {
      activity_.log("ERROR", std::string(kReadFailure) + quoted(e.what()));
      throw;
    }
    log_without_failing(activity_, "WARNING", std::string(kReadFailure) + quoted(e.what()));
    return std::nullopt;
  }
  failed_reads_in_row_ = 0;
  if (!status || *status < migration_protocol::kMigrationRequested) {
    if (starting_polls_left_-- > 0) return std::nullopt;
    if (!status) {
      activity_.log("ERROR", std::string(kReadFailure) + std::string(kNotStarted));
      throw Error(std::string(kNotStarted));
    }
    return status;
  }
  if (!migration_protocol::is_running(*status)) return status;
  record_status_without_failing(*status);
  forward_log();
  return std::nullopt;
}

void RemoteMigration::forward_log(bool log_complete) {
  using Kind = fms::LogPart::Kind;
  // Parts of kLogReadBytes until one comes back short: each byte of the log is read once
  // while the production side answers ranges; a whole reply is the last read of the poll.
  for (;;) {
    const uint64_t from = forwarder_.next_offset();
    fms::LogPart part;
    try {
      part = production_.log(plan_.info.migration_id, from, kLogReadBytes);
    } catch (const Error& e) {
      log_without_failing(activity_, "WARNING", std::string(kReadFailure) + quoted(e.what()));
      return;
    }
    if (part.kind == Kind::kNothingNew) return;
    const bool whole = part.kind == Kind::kWhole;
    const bool last_read = whole || part.bytes.size() < kLogReadBytes;
    const bool taken = forwarder_.take(whole ? 0 : from, part.bytes, log_complete && last_read);
    if (!taken || last_read || forwarder_.next_offset() == from) return;
  }
}

// A kill writes 73 before the production handler returns the previous file: a few more
// reads let the deployment end knowing whether the file is back in service.
void RemoteMigration::await_file_back() {
  const auto out_and_not_back = [this] {
    return last_reply_.out_of_service_at && !last_reply_.back_in_service_at;
  };
  const Clock::TimePoint deadline = clock_.now() + kReturnWait;
  while (out_and_not_back() && clock_.now() < deadline) {
    clock_.sleep_for(times_.pause);
    refresh_status_quietly();
  }
}

void RemoteMigration::conclude(int status) {
  if (migration_protocol::is_finished(status)) return finish(status);
  if (migration_protocol::is_timeout(status))
    throw Error("Migration timed out", ErrorKind::kTimedOut);
  if (!migration_protocol::is_failed(status) && !migration_protocol::is_aborted(status)) {
    throw Error("Migration ended with status " + std::to_string(status) +
                ", which is neither success nor failure");
  }
  forward_log(true);
  if (migration_protocol::is_killed(status)) {
    await_file_back();
    throw Error("Migration killed by user", ErrorKind::kCanceled);
  }
  if (migration_protocol::is_aborted(status)) throw Error("Migration aborted by user");
  if (status == migration_protocol::kScriptFailedReverted) {
    const std::string& name = plan_.info.post_migration_script.name;
    activity_.log("REPORT", "Data migration succeded");
    activity_.log("INFO", "Running post migration script...");
    activity_.log("ERROR", "Post migration script " + name + " failed");
    activity_.log("WARNING", "Reverting to before migration...");
  }
  throw Error("Migration failed with error: " +
              std::string(migration_protocol::status_message(status)));
}

void RemoteMigration::finish(int status) {
  activity_.log("REPORT", "Finished data migration");
  activity_.log("INFO", "Finishing update...");
  record_status_without_failing(status);
  forward_log(true);
  const Json& migration = plan_.info.all_info["migration"];
  records_.set_file_version(plan_.source_record_id, migration["from_version"],
                            migration["to_version"]);
  const std::string& name = plan_.info.post_migration_script.name;
  if (status == migration_protocol::kScriptFailed) {
    activity_.log("WARNING", "Post migration script " + name + " failed");
  } else if (status == migration_protocol::kScriptSucceeded) {
    activity_.log("INFO", "Running post migration script " + name + "...");
    activity_.log("REPORT", "Post migration script " + name + " ran succesfully");
  }
  record_status_without_failing(status);
}

void RemoteMigration::bring_production_file_back() {
  try {
    const Json reply = production_.kill(plan_.info.migration_id);
    log_without_failing(activity_, "INFO",
                        "Canceled migration on target server: " + quoted(reply.dump()));
  } catch (const Error& e) {
    // The production handler answers 404 once it has ended the migration itself (a run it
    // refused for memory or disk) or never created it: there is nothing to cancel.
    if (e.refused_with_status(404)) {
      log_without_failing(activity_, "INFO", "No migration to cancel on target server");
    } else {
      log_without_failing(activity_, "WARNING",
                          "Could not cancel migration on target server : " + quoted(e.what()));
    }
  }
  reopen_source();
  refresh_status_quietly();
}

void RemoteMigration::reopen_source() {
  const std::string on = plan_.source_name + " on " + plan_.source_host;
  try {
    if (production_.file_status(plan_.source_name) == "normal") {
      found_open_after_failure_ = true;
    } else {
      production_.open_file(plan_.source_name, plan_.source_ear_key);
      reopened_at_ =
          std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now().time_since_epoch())
              .count();
    }
    log_without_failing(activity_, "REPORT", "Production file " + on + " is open");
  } catch (const Error& e) {
    log_without_failing(activity_, "ERROR",
                        "Could not open production file " + on + " again: " + quoted(e.what()));
  }
}

ServiceTimes RemoteMigration::service_times() const {
  ServiceTimes times{last_reply_.out_of_service_at, last_reply_.back_in_service_at};
  if (!times.back_in_service_at && times.out_of_service_at) times.back_in_service_at = reopened_at_;
  times.never_out_of_service = found_open_after_failure_ && !times.out_of_service_at;
  return times;
}

}  // namespace quarn::dev
