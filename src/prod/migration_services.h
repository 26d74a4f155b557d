// What the steps of a migration on the production handler reach the outside world
// through: the hosted file on FileMaker Server, the privileged moves of files FileMaker
// Server owns, the handler's own files, the migration tool's process, the process table, OData, the
// machine's figures and the clock. The service assembly lends the real ones; tests lend fakes.
//
// Everything referred to outlives every migration step and every supervising thread:
// the assembly's objects live as long as the worker process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/settings.h"
#include "fms/fmsadmin.h"
#include "fms/hosted_file_status.h"
#include "fms/resource_checks.h"
#include "http/http_client.h"
#include "process/process_starter.h"
#include "process/signals.h"
#include "prod/migration_files.h"

namespace quarn::prod {

// The production file as FileMaker Server hosts it, by its hosted name.
class HostedFiles {
 public:
  virtual ~HostedFiles() = default;
  // True when the file is open; throws quarn::Error with the opening failure's text.
  virtual bool open(const fms::AdminCredentials& admin, const std::string& file_name,
                    const std::optional<std::string>& ear_key, int attempts) = 0;
  // The file's hosting status and its clients. Throws quarn::Error when it cannot be read.
  virtual fms::HostedFileStatus status(const fms::AdminCredentials& admin,
                                       const std::string& file_name) = 0;
  // True when the file is closed afterwards (`force` disconnects clients).
  virtual bool close(const fms::AdminCredentials& admin, const std::string& file_name, int attempts,
                     bool force) = 0;
  // Leaves a consistent copy of the hosted file at `destination` while the file stays
  // hosted, open and unchanged (FileMaker Server backs up an open file itself; a file
  // that is not open is copied as it lies in `file_path`, its FileMaker folder).
  // `make_work_folder` makes the temporary folder the server writes the copy into. Throws
  // quarn::Error.
  virtual void copy_online(const fms::AdminCredentials& admin, const std::string& file_path,
                           const std::string& file_name, const std::filesystem::path& destination,
                           const std::function<std::filesystem::path()>& make_work_folder) = 0;
};

// Moves of files FileMaker Server owns (through the privileged helper in production).
class FileMoves {
 public:
  virtual ~FileMoves() = default;
  // True when `from` is gone and `to` is a file; a file at `to` is replaced.
  virtual bool move(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Gives a file the owner and permissions FileMaker Server needs to host it.
  virtual void make_hostable(const std::filesystem::path& file) = 0;
};

// One process as the system lists it.
struct ProcessFacts {
  pid_t pid = 0;
  uid_t uid = 0;
  int64_t start_time = 0;  // as the system counts a process's start (clock ticks since boot)
  bool ended = false;      // a zombie waiting to be reaped: it runs no more
  std::vector<std::string> arguments;  // the program first
  // Where the system tells the command line only as one text (ps), `arguments` holds that
  // text whole: a blank in it may be inside a word, as in the tool's own path.
  bool arguments_joined = false;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // The process `pid`, or nothing when there is none.
  virtual std::optional<ProcessFacts> find(pid_t pid) = 0;
  // Every process of the system (a `ps -ww` listing); never logged, it may show
  // passwords of other programs' command lines.
  virtual std::vector<ProcessFacts> scan() = 0;
};

// The waits of a migration.
struct MigrationTimes {
  // How long a tool has after TERM before it is killed.
  Clock::Duration stop_grace = std::chrono::seconds(30);
  // How long the run reply waits for the supervising thread to report the start.
  Clock::Duration start_report_limit = std::chrono::seconds(30);
  // How long a kill waits for the tool to be gone and for the active lock.
  Clock::Duration kill_wait_limit = std::chrono::minutes(2);
  // How long the post-migration script may run before it counts as failed.
  std::chrono::seconds script_time_limit = std::chrono::minutes(30);
  // Looks at a process or a state file this often while waiting.
  Clock::Duration poll = std::chrono::milliseconds(100);
  // After the migrated file is moved into place, before its permissions are set.
  Clock::Duration settle = std::chrono::seconds(1);
};

// The waits, the script's time limit taken from the setting `odata_script_time_limit`.
MigrationTimes migration_times_for(const Settings& settings);

// Runs the supervising thread's body; the real one starts a thread and leaves it alone.
// Throws quarn::Error when the body cannot be started.
using ThreadLauncher = std::function<void(std::function<void()>)>;
void launch_detached(std::function<void()> body);

struct MigrationServices {
  const Settings& settings;
  HostedFiles& hosted;
  FileMoves& moves;
  MigrationFiles& files;  // the files the handler writes, renames and removes itself
  process::ProcessStarter& starter;
  ProcessTable& processes;
  process::SignalSender signal;
  http::HttpClient& http;
  const fms::SystemResources& resources;
  Clock& clock;
  MigrationTimes times{};
  ThreadLauncher launch = launch_detached;
  uid_t service_uid = 0;  // the account the tool runs as
};

}  // namespace quarn::prod
