// The real outside world of a migration on a production host: hosted files through
// fmsadmin, moves through the privileged file helper, the Linux process table, and the
// supervising thread started and left alone.
#pragma once

#include "fms/backup.h"
#include "fms/fmsadmin.h"
#include "fms/privileged_files.h"
#include "fms/resource_checks.h"
#include "process/command_runner.h"
#include "process/posix_process_starter.h"
#include "prod/migration_services.h"

namespace quarn::prod {

// Online copies through `fmsadmin backup` (fms/backup.h), moved into place by the
// privileged helper.
class FmsadminHostedFiles final : public HostedFiles {
 public:
  FmsadminHostedFiles(fms::Fmsadmin& fmsadmin, process::CommandRunner& runner,
                      fms::PrivilegedFiles& privileged, fms::BackupSettings backup)
      : fmsadmin_(fmsadmin), runner_(runner), privileged_(privileged), backup_(std::move(backup)) {}
  bool open(const fms::AdminCredentials& admin, const std::string& file_name,
            const std::optional<std::string>& ear_key, int attempts) override;
  fms::HostedFileStatus status(const fms::AdminCredentials& admin,
                               const std::string& file_name) override;
  bool close(const fms::AdminCredentials& admin, const std::string& file_name, int attempts,
             bool force) override;
  void copy_online(const fms::AdminCredentials& admin, const std::string& file_path,
                   const std::string& file_name, const std::filesystem::path& destination,
                   const std::function<std::filesystem::path()>& make_work_folder) override;

 private:
  fms::Fmsadmin& fmsadmin_;
  process::CommandRunner& runner_;
  fms::PrivilegedFiles& privileged_;
  fms::BackupSettings backup_;
};

class PrivilegedFileMoves final : public FileMoves {
 public:
  explicit PrivilegedFileMoves(fms::PrivilegedFiles& files) : files_(files) {}
  bool move(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void make_hostable(const std::filesystem::path& file) override;

 private:
  fms::PrivilegedFiles& files_;
};

// Processes as /proc tells them (Linux), or, on a system without /proc (macOS), as
// `ps -ww -o pid=,uid=,stat=,lstart=,args= -p PID` does; the scan runs
// `ps -ww -eo pid=,uid=,args=`. Nothing ps prints is ever logged. find() of a process of
// another account still tells its uid.
class SystemProcessTable final : public ProcessTable {
 public:
  // `proc_root`: the folder of one subfolder per process; when the system has none, ps.
  explicit SystemProcessTable(process::CommandRunner& runner,
                              std::filesystem::path proc_root = "/proc")
      : runner_(runner), proc_root_(std::move(proc_root)) {}
  std::optional<ProcessFacts> find(pid_t pid) override;
  std::vector<ProcessFacts> scan() override;

 private:
  std::optional<ProcessFacts> find_in_proc(pid_t pid) const;
  std::optional<ProcessFacts> find_with_ps(pid_t pid);

  process::CommandRunner& runner_;
  std::filesystem::path proc_root_;
};

// The real outside world of every migration of one worker process, built once with the
// service; it outlives every step and supervising thread of that process.
class SystemMigrationServices {
 public:
  SystemMigrationServices(const Settings& settings, process::CommandRunner& runner,
                          http::HttpClient& http, Clock& clock);
  SystemMigrationServices(const SystemMigrationServices&) = delete;
  SystemMigrationServices& operator=(const SystemMigrationServices&) = delete;

  MigrationServices& services() { return services_; }

 private:
  fms::Fmsadmin fmsadmin_;
  fms::PrivilegedFiles privileged_;
  FmsadminHostedFiles hosted_;
  PrivilegedFileMoves moves_{privileged_};
  SystemMigrationFiles files_;
  process::PosixProcessStarter starter_;
  SystemProcessTable processes_;
  fms::PosixSystemResources resources_;
  MigrationServices services_;
};

// The facts of a `ps -ww -eo pid=,uid=,args=` line (the command line as one joined text,
// start time unknown); nothing for a line that is not one.
std::optional<ProcessFacts> process_facts_from_ps_line(std::string_view line);

// The facts of a `ps -ww -o pid=,uid=,stat=,lstart=,args=` line in the C locale: the
// start ("Wed Dec 16 12:56:01 2026") as the number 20261216125601, a state starting with
// Z as ended, the command line as one joined text; nothing for a line that is not one.
std::optional<ProcessFacts> process_facts_from_ps_detail_line(std::string_view line);

// The state letter and start time of a /proc/<pid>/stat text; nothing when it is not one.
std::optional<std::pair<char, int64_t>> state_and_start_from_stat(std::string_view stat);

}  // namespace quarn::prod
