/*
 * Drives two jobs from a payload: the deployment, which clones the module's file, signs in to
 * production and hands a plan to RemoteMigration, and the rehearsal, which takes the same clone
 * and sign-in but calls the production client itself and polls for a record. Both check the server
 * URL, the migration id and the settings before cloning. DeploymentRun fills its optional members
 * as it advances, and its failure and downtime lines are worked out from whichever are set. The
 * clone and the sign-in go through DeploymentSeams, so the flow itself does not depend on how they
 * are done.
 */
#include "dev/deployment.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/errors.h"
#include "core/file_names.h"
#include "core/info_file.h"
#include "core/json_members.h"
#include "core/json_reader.h"
#include "core/secret_mask.h"
#include "dev/activity_warning.h"
#include "dev/remote_migration.h"
#include "dev/request_checks.h"
#include "dev/server_files.h"
#include "migration_protocol/migration_settings.h"
#include "migration_protocol/migration_status.h"
#include "migration_protocol/payload_rules.h"

namespace quarn::dev {
namespace {

using Json = nlohmann::ordered_json;

// Beyond the tool's own limit and the post-migration script's: the steps around them.
constexpr std::chrono::minutes kPollingMargin{10};

// The members of `migration` the deployment requires, as the production side reads them.
constexpr std::string_view kMigrationMembers[] = {
    "id",           "record_id",  "deployment_id",   "expected_duration", "max_duration",
    "from_version", "to_version", "scheduled_start", "auto_delete_source"};

// <QUARN_HOME>/clones/<migration id>: where a deployment or a rehearsal leaves its clone.
std::filesystem::path clones_folder(const Settings& settings, const std::string& migration_id) {
  // The id becomes a path component, which is why both jobs run check_migration_id on it before
  // they clone.
  return settings.os.join(settings.os.quarn_home, {"clones", migration_id});
}

// The production server the payload names, signed in to through `seams`.
fms::ServerManager production_server_of(const Json& payload, const DeploymentSeams& seams,
                                        const ConsolePrinter& print,
                                        const std::vector<std::string>& secrets) {
  const JsonReader reader(payload);
  return seams.production_server(
      fms::ServerFields{.admin_username = reader.text({"prod", "server", "admin_account"}),
                        .admin_password = reader.text({"prod", "server", "admin_password"}),
                        .url = reader.text({"prod", "server", "url"}),
                        .server_id = record_id_of(reader.member({"prod", "server", "id"})),
                        .api_key = reader.text({"prod", "server", "api_key"})},
      print, secrets);
}

// One deployment, run once on borrowed arguments: the module, payload, log, records and seams are
// held by reference and have to outlive it, while the secrets and the file name are its own.
class DeploymentRun {
 public:
  DeploymentRun(const ModuleManager& module, const Json& payload, ActivityLog& engine,
                DeploymentRecords& records, const DeploymentSeams& seams)
      : module_(module),
        payload_(payload),
        activity_(engine),
        secrets_(secret_member_values(payload)),
        records_(records),
        seams_(seams),
        file_name_(module.fields().file_name.value_or("None")),
        target_(file_name_) {}

  void run();

 private:
  const Settings& settings() const { return module_.services().settings; }
  void read_update_target();
  std::string clone_name() const;
  std::filesystem::path clone_folder(const std::string& migration_id) const;
  void clone(const std::string& migration_id);
  RemoteMigrationPlan plan(const std::string& migration_id) const;
  PollTimes poll_times() const;
  void report_failure(const std::exception& error);
  void report_downtime();
  void set_status_if_recorded(std::optional<int> code, const std::string& text);
  void record_failure_status(std::optional<int> code, const std::string& text);

  const ModuleManager& module_;
  const Json& payload_;
  ActivityLog& activity_;
  // The payload's passwords, keys and API key, hidden wherever a line quotes a peer, a
  // tool or an error, which may echo them; never in the line's own words.
  std::vector<std::string> secrets_;
  DeploymentRecords& records_;
  const DeploymentSeams& seams_;
  // Declared ahead of target_ because members are initialised in declaration order and target_
  // starts as a copy of this name.
  std::string file_name_;
  std::string target_;  // "{file}" until the production file and server are known
  std::optional<std::string> production_file_;
  std::optional<int64_t> record_id_;
  std::optional<fms::HttpProductionClient> production_;
  // Built from production_ and declared after it, so it is destroyed first. While it is empty, the
  // failure and downtime reports know that no remote step was run.
  std::optional<RemoteMigration> remote_;
};

void DeploymentRun::run() {
  module_.services().print("Initiating update for " + file_name_ + "...");
  try {
    // Looked up before anything that can reject the payload, so that a bad URL or id still reaches
    // the migration record as "Update Error". A missing record_id is no error at this point:
    // status writes are then skipped.
    const Json* record = find_member(payload_, {"migration", "record_id"});
    record_id_ = record ? record_id_of(*record) : std::nullopt;
    read_update_target();
    activity_.log("INFO", "Initiating update for " + target_ + "...", false, false);
    // Unlike the status write after a failure, this one may throw: an engine that cannot take the
    // status ends the deployment before the clone is made.
    set_status_if_recorded(
        migration_protocol::kCloning,
        std::string(migration_protocol::status_message(migration_protocol::kCloning)));
    const std::string migration_id = JsonReader(payload_).text({"migration", "id"});
    check_migration_id("migration.id", migration_id);
    // What the production side would refuse is refused before anything is cloned.
    migration_protocol::check_migration_settings(payload_, true);
    clone(migration_id);
    // The sign-in waits until the clone step has returned, so a failed clone ends the run before
    // the production server is contacted. production_ must be filled before remote_, which is
    // built from it.
    production_.emplace(
        production_server_of(payload_, seams_, module_.services().print, secrets_).production());
    remote_.emplace(plan(migration_id), *production_, records_, activity_, module_.services().clock,
                    poll_times());
    remote_->run_to_end();
    activity_.log("REPORT", "Updated " + file_name_ + " successfully");
  } catch (const std::exception& e) {
    // Any failure, a fault of the handler too, still says what became of the production
    // file before it goes on to the operation's boundary.
    report_failure(e);
    report_downtime();
    throw;
  }
  report_downtime();
}

void DeploymentRun::read_update_target() {
  const std::string file = JsonReader(payload_).text({"prod", "file", "name"});
  const std::string server = JsonReader(payload_).text({"prod", "server", "url"});
  check_server_url("prod.server.url", server);
  // Both members change together and after the URL check: with a rejected URL the error line still
  // names the module's file, and no downtime line is written.
  production_file_ = file;
  target_ = file + " on " + server;
}

std::string DeploymentRun::clone_name() const {
  check_file_name("dev.file.name", file_name_);
  return clone_file_name(file_name_);
}

std::filesystem::path DeploymentRun::clone_folder(const std::string& migration_id) const {
  return clones_folder(settings(), migration_id);
}

void DeploymentRun::clone(const std::string& migration_id) {
  seams_.clone(module_, clone_folder(migration_id), clone_name(), activity_);
}

// Needs read_update_target to have run, since production_file_ is dereferenced. The ear key is
// read with text_if_any, so a payload may leave it out.
RemoteMigrationPlan DeploymentRun::plan(const std::string& migration_id) const {
  const JsonReader reader(payload_);
  for (const std::string_view member : kMigrationMembers) reader.member({"migration", member});
  RemoteMigrationPlan plan{.info = migration_protocol::migration_info_from(payload_),
                           .clone_name = clone_name(),
                           .clone_folder = clone_folder(migration_id),
                           .source_name = *production_file_,
                           .source_host = reader.text({"prod", "server", "url"}),
                           .source_record_id = reader.whole_number({"prod", "file", "record_id"}),
                           .source_ear_key = reader.text_if_any({"prod", "file", "ear_key"})};
  // Replaces whatever migration_info_from set, so that the plan and this class's own status writes
  // refer to the same record.
  plan.info.migration_record_id = record_id_;
  return plan;
}

PollTimes DeploymentRun::poll_times() const {
  // The limits are added because the post-migration script comes on top of the tool's own time: a
  // tool limit of 60 minutes and a script limit of 5 give 60 + 5 + 10 = 75 minutes.
  const std::chrono::minutes tool_limit{migration_protocol::max_duration_minutes(payload_)};
  return {.pause = settings().deployment_poll_pause,
          .limit = tool_limit + settings().odata_script_time_limit + kPollingMargin};
}

void DeploymentRun::report_failure(const std::exception& error) {
  const std::string line =
      "Error updating " + target_ + ": " + mask_known_secrets(error.what(), secrets_);
  module_.services().print(line);
  log_without_failing(activity_, "ERROR", line, false);
  // An exception that is not an Error counts as kLocal and so ends in the last branch. Timeouts
  // and cancellations get fixed codes; other failures keep the last code the remote migration
  // read, or none when it was not yet built.
  const auto* ours = dynamic_cast<const Error*>(&error);
  const ErrorKind kind = ours ? ours->kind() : ErrorKind::kLocal;
  if (kind == ErrorKind::kTimedOut) {
    record_failure_status(migration_protocol::kMigrationTimeout, "Migration Timeout");
  } else if (kind == ErrorKind::kCanceled) {
    record_failure_status(migration_protocol::kCanceled, "Migration Canceled");
  } else {
    record_failure_status(remote_ ? remote_->last_status() : std::nullopt, "Update Error");
  }
}

void DeploymentRun::set_status_if_recorded(std::optional<int> code, const std::string& text) {
  if (!record_id_) return;  // nothing to write to
  records_.set_migration_status(*record_id_, code, text);
}

void DeploymentRun::record_failure_status(std::optional<int> code, const std::string& text) {
  try {
    set_status_if_recorded(code, text);
  } catch (const Error& e) {
    // The failure that ended the deployment is the one to pass on.
    log_without_failing(
        activity_, "WARNING",
        "Could not record the migration's status: " + mask_known_secrets(e.what(), secrets_));
  }
}

void DeploymentRun::report_downtime() {
  if (!production_file_) return;
  const std::string file = "Production file " + *production_file_;
  const std::optional<ServiceTimes> times_or_none =
      remote_ ? std::optional(remote_->service_times()) : std::nullopt;
  // The order of the tests matters: times_or_none is empty whenever remote_ is, and the first test
  // keeps it from being dereferenced then. When no close was requested, 0 s is reported whatever
  // the times hold.
  if (!remote_ || !remote_->source_close_requested() || times_or_none->never_out_of_service) {
    return log_without_failing(activity_, "INFO", file + " was out of service for 0 s");
  }
  const ServiceTimes& times = *times_or_none;
  if (times.out_of_service_at && times.back_in_service_at) {
    // Both times are in whole seconds, so 1000 and 1042 give 42 s. The floor of 0 covers a return
    // time earlier than the start, such as 1000 and 998, which would otherwise print -2.
    const int64_t seconds =
        std::max<int64_t>(0, *times.back_in_service_at - *times.out_of_service_at);
    return log_without_failing(activity_, "INFO",
                               file + " was out of service for " + std::to_string(seconds) + " s");
  }
  // The start is known but not the end, so the file counts as still out: the line is a warning and
  // counts up to the wall clock's present second, on the same epoch scale as the stored time.
  if (times.out_of_service_at) {
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            module_.services().clock.wall_now().time_since_epoch())
                            .count();
    return log_without_failing(
        activity_, "WARNING",
        file + " is out of service, for " +
            std::to_string(std::max<int64_t>(0, now - *times.out_of_service_at)) + " s so far");
  }
  log_without_failing(activity_, "WARNING", file + " was out of service for an unknown time");
}

// One rehearsal of a deployment, on the operation's thread.
class DeploymentRehearsal {
 public:
  DeploymentRehearsal(const ModuleManager& module, const Json& payload, ActivityLog& activity,
                      const DeploymentSeams& seams)
      : module_(module),
        payload_(payload),
        activity_(activity),
        secrets_(secret_member_values(payload)),
        seams_(seams) {}

  void run() {
    // Starts as the module's own file name so that a failure before the payload's file and server
    // are read still has a target to print.
    std::string target = module_.fields().file_name.value_or("None");
    try {
      const std::string server = JsonReader(payload_).text({"prod", "server", "url"});
      check_server_url("prod.server.url", server);
      target = JsonReader(payload_).text({"prod", "file", "name"}) + " on " + server;
      activity_.log("INFO", "Rehearsing the update of " + target + "...", false, false);
      const std::string id = JsonReader(payload_).text({"migration", "id"});
      check_migration_id("migration.id", id);
      migration_protocol::check_migration_settings(payload_, true);
      rehearse(id, target);
    } catch (const Error& e) {
      const std::string line =
          "Rehearsal of " + target + " failed: " + mask_known_secrets(e.what(), secrets_);
      module_.services().print(line);
      log_without_failing(activity_, "ERROR", line, false);
      throw;
    }
  }

 private:
  void rehearse(const std::string& id, const std::string& target) {
    const std::string file_name = module_.fields().file_name.value_or("None");
    check_file_name("dev.file.name", file_name);
    const std::filesystem::path folder = clones_folder(module_.services().settings, id);
    seams_.clone(module_, folder, clone_file_name(file_name), activity_);
    fms::HttpProductionClient production =
        production_server_of(payload_, seams_, module_.services().print, secrets_).production();
    // The migration is created first because the upload and the rehearsal refer to it by id. The
    // upload is given the same name and folder as the clone step, so it finds the file that step
    // left.
    production.create(id, payload_);
    production.upload(id, clone_file_name(file_name), folder);
    production.rehearse(id, payload_);
    const Json record = poll(production, id);
    report(record, target);
  }

  // The record once it no longer says "running"; reads within the tool's time limit and
  // the margin of a deployment.
  Json poll(fms::ProductionClient& production, const std::string& id) {
    Clock& clock = module_.services().clock;
    const Clock::TimePoint deadline =
        clock.now() + std::chrono::minutes(migration_protocol::max_duration_minutes(payload_)) +
        kPollingMargin;
    // Pauses before the first read and tests the deadline after each one, so a record that has
    // ended is returned even when it arrives late. With a tool limit of 60 minutes the deadline
    // lies 70 minutes after polling starts.
    for (;;) {
      clock.sleep_for(module_.services().settings.deployment_poll_pause);
      const Json reply = production.rehearsal(id);
      const Json* record = find_member(reply, {"rehearsal"});
      if (!record || !record->is_object()) throw Error("The rehearsal reply holds no record");
      // A record without a state counts as ended, since the default is an empty string; report
      // then rejects it because it is not "succeeded".
      if (record->value("state", std::string()) != "running") return *record;
      if (clock.now() >= deadline) throw Error("The rehearsal did not end in time");
    }
  }

  void report(const Json& record, const std::string& target) {
    const Json* summary = find_member(record, {"summary"});
    // The conditional yields a Json by value, which the range-for keeps alive for the whole loop;
    // without a summary array it is empty and nothing is logged. The summary goes out before the
    // state is tested, so a failed rehearsal shows its lines too.
    for (const Json& line : summary && summary->is_array() ? *summary : Json::array()) {
      if (line.is_string()) {
        activity_.log("INFO", mask_known_secrets(line.get<std::string>(), secrets_));
      }
    }
    if (record.value("state", std::string()) != "succeeded") {
      const Json* error = find_member(record, {"error"});
      throw Error(error && error->is_string() ? error->get<std::string>()
                                              : "the rehearsal ended without saying why");
    }
    // The text is built before log is called, so a missing number throws and leads to an ERROR
    // line in place of a partial REPORT.
    activity_.log("REPORT", "Rehearsal of " + target + ": the data migration took " +
                                whole_seconds(record, "tool_seconds") +
                                " s; the production file would be out of service for about " +
                                whole_seconds(record, "predicted_out_of_service_seconds") + " s");
  }

  static std::string whole_seconds(const Json& record, const char* member) {
    const Json* value = find_member(record, {member});
    if (!value || !value->is_number()) throw Error(std::string("The rehearsal has no ") + member);
    // Rounds to the nearest second, halves away from zero: 12.4 gives 12 and 12.5 gives 13.
    return std::to_string(std::llround(value->get<double>()));
  }

  const ModuleManager& module_;
  const Json& payload_;
  ActivityLog& activity_;
  std::vector<std::string> secrets_;
  const DeploymentSeams& seams_;
};

}  // namespace

// The lambdas hold `services` by reference, so it must outlive the returned seams and every copy
// of them.
DeploymentSeams system_deployment_seams(const services::Common& services) {
  return {
      .clone =
          [&services](const ModuleManager& module, const std::filesystem::path& folder,
                      const std::string& clone_name, ActivityLog& activity) {
            const ModuleFields& fields = module.fields();
            // Has to come before the backup call, which dereferences the server, file path and
            // file name; the encryption key is passed on as it is and is not required.
            module.require_attributes({"server", "file_name", "file_path"});
            ServerFiles files(services, BackupSeams{});
            files.backups.backup_fmp12(
                {fields.server->fields().admin_username, fields.server->fields().admin_password},
                *fields.file_path, *fields.file_name, folder, clone_name, activity, true,
                fields.encryption_key);
          },
      .production_server =
          [&services](fms::ServerFields fields, ConsolePrinter printer,
                      std::vector<std::string> quoted_secrets) {
            return fms::connect_server(services.http, std::move(fields), std::move(printer),
                                       services.settings.engine_host, std::move(quoted_secrets));
          },
  };
}

void deploy_and_update(const ModuleManager& module, const Json& json_payload, ActivityLog& activity,
                       DeploymentRecords& records, const DeploymentSeams& seams) {
  DeploymentRun(module, json_payload, activity, records, seams).run();
}

void deploy_and_update(const ModuleManager& module, const Json& json_payload,
                       engine::EngineManager& engine) {
  // The one engine session serves as the activity log and, through this wrapper, as the record
  // store; the wrapper is a local that lives until the deployment returns.
  EngineDeploymentRecords records(engine);
  deploy_and_update(module, json_payload, engine, records,
                    system_deployment_seams(module.services()));
}

void rehearse_deployment(const ModuleManager& module, const Json& json_payload,
                         ActivityLog& activity, const DeploymentSeams& seams) {
  DeploymentRehearsal(module, json_payload, activity, seams).run();
}

void rehearse_deployment(const ModuleManager& module, const Json& json_payload,
                         engine::EngineManager& engine) {
  rehearse_deployment(module, json_payload, engine, system_deployment_seams(module.services()));
}

}  // namespace quarn::dev
