// Hosted-file control through FileMaker Server's `fmsadmin` command: read a hosted file's
// status, open and close it with bounded retries, remove it from hosting, list hosted
// files and check administrator credentials. The only place that runs `fmsadmin` for
// these and parses what it prints.
//
// Holds no state between calls; several threads may use one object for different files.
// The runner and clock must outlive it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/activity_log.h"
#include "core/clock.h"
#include "fms/hosted_file_status.h"
#include "process/command_runner.h"

namespace quarn::fms {

struct AdminCredentials {
  std::string username;
  std::string password;
};

// Throws quarn::Error "Invalid file name: {filename}" unless `filename` is a plain name:
// not empty, not "." or "..", no "/", "\" or control character, not starting with "-" (it
// would read as an option).
void check_hosted_file_name(std::string_view filename);

class Fmsadmin {
 public:
  Fmsadmin(process::CommandRunner& runner, Clock& clock, std::string fmsadmin_path);

  // `check_fmp12_status`: up to 4 runs of STATUS FILE (10 s each) with 1 s pauses. Throws
  // quarn::Error "Error checking status of {filename}. Make sure the file exists and the
  // credentials are correct." when the last run failed, or the parser's error.
  HostedFileStatus check_fmp12_status(const AdminCredentials& credentials,
                                      const std::string& filename);

  // `close_fmp12`: true when the file is closed (at once when it already was), false when
  // it is still not closed after `attempts` close runs 2 s apart. Throws on a failed
  // status read.
  bool close_fmp12(const AdminCredentials& credentials, const std::string& filename,
                   int attempts = 3, bool force = false);

  // `open_fmp12`: true when the file is open. Throws "No encryption key specified for
  // module", "Incorrect encryption key", or fmsadmin's last output when it stays closed.
  bool open_fmp12(const AdminCredentials& credentials, const std::string& filename,
                  const std::optional<std::string>& ear_key = std::nullopt, int attempts = 3);

  // `fmsadmin_remove_file`: removes the file from hosting and reports on `activity`.
  // Throws quarn::Error "Error removing {filename}" when fmsadmin fails.
  void fmsadmin_remove_file(const std::string& filename, const AdminCredentials& credentials,
                            ActivityLog& activity);

  // `fmsadmin_list_files`: the output's lines; nothing when fmsadmin cannot be run.
  std::optional<std::vector<std::string>> fmsadmin_list_files(const AdminCredentials& credentials);

  // `fmsadmin_check_creds`: true exactly when `list files` succeeds. Never throws.
  bool fmsadmin_check_creds(const AdminCredentials& credentials);

 private:
  process::Command command(std::initializer_list<std::string> words) const;
  process::Command list_files(const AdminCredentials& credentials) const;
  std::string status_word(const AdminCredentials& credentials, const std::string& filename);
  [[noreturn]] void fail_to_open(const std::optional<std::string>& ear_key,
                                 const std::string& last_output);

  process::CommandRunner& runner_;
  Clock& clock_;
  std::string fmsadmin_path_;
};

}  // namespace quarn::fms
