// Drives one migration on a production handler from the development side: the five steps
// create, upload of the clone, close source, move source and run, then a status read every
// poll pause until the migration has left the running codes, and the outcome it ended
// with. Every step and status is reported to the engine as it happens.
//
// What it does beyond reporting:
// - the first reads after the run may still find the migration starting (no status yet, or
//   one of the codes before the run); a few such reads are waited out;
// - a failed status read is tried again at the next poll, so a short outage of either host
//   does not abandon a running migration; several failures in a row end the deployment;
// - it gives up when the migration runs longer than its own time limit allows;
// - when a step fails after the production file was closed and before the run was
//   accepted, it asks the production handler to cancel the migration and opens the file
//   again, so that it is never left out of service without a word.
// One object serves one deployment on the deployment's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/activity_log.h"
#include "core/clock.h"
#include "core/settings.h"
#include "dev/deployment_records.h"
#include "dev/migration_log_forwarder.h"
#include "fms/production_client.h"
#include "migration_protocol/migration_records.h"

namespace quarn::dev {

// A status read that fails is tried again at the next poll this many times in a row.
inline constexpr int kStatusReadRetries = 4;
// Reads after the run that may find the migration not yet started.
inline constexpr int kStartingPolls = 4;
// How long reads after a kill wait for the production handler to have the file back in
// service.
inline constexpr std::chrono::minutes kReturnWait{2};

// What the driver needs to know of a deployment.
struct RemoteMigrationPlan {
  migration_protocol::MigrationInfo
      info;  // id, record id, versions, post-migration script, payload
  std::string clone_name;
  std::filesystem::path clone_folder;
  std::string source_name;  // the production file
  std::string source_host;  // the production server's url, as lines name it
  int64_t source_record_id = 0;
  std::optional<std::string> source_ear_key;
};

struct PollTimes {
  std::chrono::seconds pause = kDefaultDeploymentPollPause;
  // From the run's acceptance to the last status read that may still find it running.
  std::chrono::seconds limit{0};
};

// The seconds since the epoch at which the production file went out of service and came
// back, as the production handler last reported them; absent when not reported.
struct ServiceTimes {
  std::optional<int64_t> out_of_service_at;
  std::optional<int64_t> back_in_service_at;
  // After a failure before the run, the production file was found open and the production
  // handler never reported it out of service: the close never took effect.
  bool never_out_of_service = false;
};

// The lines and engine status of one request step.
struct RemoteStepText;

class RemoteMigration {
 public:
  // Everything passed by reference is borrowed for the object's life. The payload's
  // secrets are masked wherever a line quotes a peer or an error, never in its own words.
  RemoteMigration(RemoteMigrationPlan plan, fms::ProductionClient& production,
                  DeploymentRecords& records, ActivityLog& activity, Clock& clock, PollTimes times);

  // The whole sequence. Returns when the migration finished (90 to 99) and the version was
  // updated; otherwise throws quarn::Error telling the outcome: "Migration timed out"
  // (kind kTimedOut), "Migration killed by user" (kCanceled), "Migration aborted by user",
  // "Migration failed with error: {text}", "Migration did not finish in time", or the
  // failed step's or read's error.
  void run_to_end();

  // The status last read from the production handler, if any.
  std::optional<int> last_status() const { return plan_.info.status_code; }
  // Whether the close-source request was sent: from then on the file may be out of service.
  bool source_close_requested() const { return close_requested_; }
  // The out-of-service times of the last status reply, the return taking our own reopening
  // into account.
  ServiceTimes service_times() const;

 private:
  void run_step(const RemoteStepText& step, const std::function<std::string()>& request);
  void run_migration();
  void set_engine_status(int code);
  void record_status_without_failing(int code);
  std::optional<int> read_status();
  void refresh_status_quietly();
  int poll_until_ended();
  std::optional<int> poll_once();
  // Reads the log's new bytes and forwards its new lines; `log_complete` once the
  // migration has ended. A failed read is a WARNING: the next poll reads again.
  void forward_log(bool log_complete = false);
  void await_file_back();
  void conclude(int status);
  void finish(int status);
  void bring_production_file_back();
  void reopen_source();
  // What a peer, a tool or an error said, fit to be placed in a line.
  std::string quoted(std::string_view outside) const;

  RemoteMigrationPlan plan_;
  fms::ProductionClient& production_;
  DeploymentRecords& records_;
  ActivityLog& activity_;
  Clock& clock_;
  PollTimes times_;
  std::vector<std::string> secrets_;  // of the payload
  MigrationLogForwarder forwarder_;
  fms::StatusReply last_reply_;
  bool close_requested_ = false;
  std::optional<int64_t> reopened_at_;
  bool found_open_after_failure_ = false;
  int failed_reads_in_row_ = 0;
  int starting_polls_left_ = kStartingPolls;
};

}  // namespace quarn::dev
