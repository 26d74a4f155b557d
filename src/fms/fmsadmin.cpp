/*
 * Builds fmsadmin command lines, runs them through the given runner and judges the outcome.
 * Opening and closing work alike: read the status, return at once if it is the wanted one,
 * otherwise run the command and read the status again until it fits or the attempts are used up.
 * The status word decides there, not the command's exit status. Each of those reads goes through
 * check_fmp12_status, which checks the file name, has its own retry loop and throws on failure.
 * Removal and the credentials check are single runs judged by exit status, while listing returns
 * whatever was printed.
 */
#include "fms/fmsadmin.h"

#include "core/errors.h"
#include "core/file_names.h"
#include "core/logging.h"
#include "process/command_masking.h"

namespace quarn::fms {
namespace {

// Together these bound one status read: 4 runs of up to 10 s, each followed by a 1 s pause, come
// to about 44 s if the runner keeps to its timeout.
constexpr int kStatusRuns = 4;
constexpr std::chrono::seconds kStatusTimeout{10};
constexpr std::chrono::seconds kStatusPause{1};
constexpr std::chrono::seconds kRetryPause{2};
// Looked for word for word in fmsadmin's output. If the wording differs, fail_to_open falls back
// to throwing that output.
constexpr std::string_view kEncryptedRefusal =
    "Fail to open encrypted database. The correct password must be supplied";

}  // namespace

// is_plain_name must be asked first: it refuses the empty name, and front() on an empty string is
// undefined.
void check_hosted_file_name(std::string_view filename) {
  // A leading "-" would read as one of fmsadmin's options.
  const bool plain = is_plain_name(filename) && filename.front() != '-';
  if (!plain) throw Error("Invalid file name: " + std::string(filename));
}

Fmsadmin::Fmsadmin(process::CommandRunner& runner, Clock& clock, std::string fmsadmin_path)
    : runner_(runner), clock_(clock), fmsadmin_path_(std::move(fmsadmin_path)) {}

// The result can hold a password, so it has to pass through masked_command_text before it is
// logged. Masking finds the password by the "-p" in front of it, so callers must keep those two
// words together.
process::Command Fmsadmin::command(std::initializer_list<std::string> words) const {
  process::Command full{fmsadmin_path_};
  full.insert(full.end(), words);
  return full;
}

HostedFileStatus Fmsadmin::check_fmp12_status(const AdminCredentials& credentials,
                                              const std::string& filename) {
  check_hosted_file_name(filename);
  logging::module_utils_log()->debug("DEBUG: Checking status of {}...", filename);
  const process::Command status =
      command({"STATUS", "FILE", "-u", credentials.username, "-p", credentials.password, filename});
  process::CommandResult result;
  for (int run = 0; run < kStatusRuns; ++run) {
    result = runner_.run_command(status, {.timeout = kStatusTimeout, .cwd = std::nullopt});
    // Success with empty output is retried as well, because there would be nothing to parse.
    if (result.exit_status == 0 && !result.output.empty()) break;
    clock_.sleep_for(kStatusPause);
  }
  // Only the last run counts. If it succeeded but printed nothing, the empty text goes on to the
  // parser, which requires exactly two lines and throws.
  if (result.exit_status != 0) {
    logging::module_utils_log()->debug("DEBUG: Status of {}: {}", filename, result.output);
    throw Error("Error checking status of " + filename +
                ". Make sure the file exists and the credentials are correct.");
  }
  return parse_status_output(filename, result.output);
}

process::Command Fmsadmin::list_files(const AdminCredentials& credentials) const {
  return command({"list", "files", "-u", credentials.username, "-p", credentials.password});
}

std::string Fmsadmin::status_word(const AdminCredentials& credentials,
                                  const std::string& filename) {
  return check_fmp12_status(credentials, filename).status;
}

bool Fmsadmin::close_fmp12(const AdminCredentials& credentials, const std::string& filename,
                           int attempts, bool force) {
  try {
    logging::module_utils_log()->debug("DEBUG: Closing {}...", filename);
    std::string status = status_word(credentials, filename);
    logging::module_utils_log()->debug("DEBUG: File is {} ", status);
    if (status == kStatusClosed) return true;
    // "-y" answers fmsadmin's confirmation prompt, which nobody is there to do.
    process::Command close =
        command({"close", "-u", credentials.username, "-p", credentials.password, filename, "-y"});
    if (force) close.push_back("-f");
    // With 3 attempts and a file that never closes, this makes 3 close runs, 4 status reads
    // counting the one above, and 6 s of pauses. Zero attempts run nothing and give false.
    for (int attempt = 0; status != kStatusClosed && attempt < attempts; ++attempt) {
      // The result is dropped because the status read that follows shows whether the close took
      // effect.
      runner_.run_command(close);
      status = status_word(credentials, filename);
      // The pause comes after the status read, so a successful attempt waits 2 s too.
      clock_.sleep_for(kRetryPause);
    }
    if (status != kStatusClosed) return false;
    logging::module_utils_log()->debug("DEBUG: Closed {} succesfully", filename);
    return true;
  } catch (const Error& e) {
    logging::module_utils_log()->debug("Error closing {}: {}", filename, e.what());
    throw;
  }
}

bool Fmsadmin::open_fmp12(const AdminCredentials& credentials, const std::string& filename,
                          const std::optional<std::string>& ear_key, int attempts) {
  try {
    logging::module_utils_log()->debug("DEBUG: Opening {}", filename);
    std::string status = status_word(credentials, filename);
    if (status == kStatusNormal) return true;
    process::Command open =
        command({"open", "-u", credentials.username, "-p", credentials.password, filename});
    if (ear_key) open.insert(open.end(), {"--key", *ear_key});
    open.push_back("-y");
    // Kept beyond the loop because fail_to_open reads the reason for the refusal from it.
    std::string last_output;
    for (int attempt = 0; status != kStatusNormal && attempt < attempts; ++attempt) {
      const process::CommandResult result = runner_.run_command(open);
      last_output = result.output;
      // This is still the status from before the run; the new one is read below.
      logging::module_utils_log()->debug("DEBUG: File is {} ", status);
      logging::module_utils_log()->debug("DEBUG: File open result: {} {}", result.exit_status,
                                         result.output);
      status = status_word(credentials, filename);
      clock_.sleep_for(kRetryPause);
    }
    // fail_to_open never returns, so the lines after it are reached only with the file open.
    if (status != kStatusNormal) fail_to_open(ear_key, last_output);
    logging::module_utils_log()->debug("DEBUG: Opened {} succesfully", filename);
    return true;
  } catch (const Error& e) {
    logging::module_utils_log()->debug("Error opening {}: {}", filename, e.what());
    throw;
  }
}

// fmsadmin refuses a missing key and a wrong key with the same words, so whether a key was given
// decides which error is thrown.
void Fmsadmin::fail_to_open(const std::optional<std::string>& ear_key,
                            const std::string& last_output) {
  if (last_output.find(kEncryptedRefusal) != std::string::npos) {
    throw Error(ear_key ? "Incorrect encryption key" : "No encryption key specified for module");
  }
  throw Error(last_output);
}

void Fmsadmin::fmsadmin_remove_file(const std::string& filename,
                                    const AdminCredentials& credentials, ActivityLog& activity) {
  const auto report_failure = [&](const std::string& why) {
    logging::module_utils_log()->debug("{}", why);
    activity.log("ERROR", "Error removing " + filename + ": " + why);
  };
  bool removed = false;
  try {
    // Checked inside the guard so that a bad name also gets an ERROR activity line before it is
    // thrown on.
    check_hosted_file_name(filename);
    const process::Command remove =
        command({"REMOVE", filename, "-u", credentials.username, "-p", credentials.password, "-y"});
    logging::module_utils_log()->debug("{}", process::masked_command_text(remove));
    const process::CommandResult result = runner_.run_command(remove);
    logging::module_utils_log()->debug("{}", result.output);
    removed = result.exit_status == 0;
    if (removed) {
      activity.log("INFO", "Successfully removed " + filename);
    } else {
      activity.log("ERROR", "Error removing " + filename);
    }
  } catch (const Error& e) {
    report_failure(e.what());
    throw;
  }
  // Stands outside the guard so that the catch above does not handle this throw as well.
  if (!removed) {
    report_failure("Error removing " + filename);
    throw Error("Error removing " + filename);
  }
}

std::optional<std::vector<std::string>> Fmsadmin::fmsadmin_list_files(
    const AdminCredentials& credentials) {
  try {
    const process::CommandResult result = runner_.run_command(list_files(credentials));
    std::vector<std::string> lines;
    size_t start = 0;
    // Splits at each newline and keeps empty pieces: "a\nb\n" gives "a", "b" and "", and empty
    // output gives one empty line.
    for (size_t end; (end = result.output.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lines.push_back(result.output.substr(start, end - start));
    }
    lines.push_back(result.output.substr(start));
    return lines;
  } catch (const Error& e) {
    logging::module_utils_log()->debug("{}", e.what());
    return std::nullopt;
  }
}

// False can mean refused credentials or that fmsadmin could not be run; in the second case the log
// holds the reason.
bool Fmsadmin::fmsadmin_check_creds(const AdminCredentials& credentials) {
  try {
    return runner_.run_command(list_files(credentials)).exit_status == 0;
  } catch (const Error& e) {
    logging::module_utils_log()->debug("{}", e.what());
    return false;
  }
}

}  // namespace quarn::fms
