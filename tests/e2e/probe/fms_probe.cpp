// fms-probe: runs one FileMaker Server step of the handler's own code on a simulated host,
// so the end-to-end suites can check it where the real pieces matter: TLS between hosts
// with the system's trust store, fmsadmin at its installed path, sudo with the installed
// rule. Not installed with the handler.
//
//   fms-probe admin-status HOST                     Admin API login and status (AdminSession)
//   fms-probe test-scripts HOST FILE FOLDER         Data API session on HOST, its catalogue,
//                                                   the scripts in FOLDER
//   fms-probe run-script HOST FILE SCRIPT [PARAM]   one OData script run
//   fms-probe backup FILE FOLDER NAME [clone]       backup_fmp12 of a hosted file
//   fms-probe snapshot FILE                         XML snapshot of a hosted file into its
//                                                   git folder
//   fms-probe snapshot-summary FILE                 the change summary of its git folder
//   fms-probe snapshot-diff FILE                    its diff page
//
// Secrets come from the environment, never the command line: FMS_PROBE_USER and
// FMS_PROBE_PASSWORD (the administrator, or the file's account for the script commands);
// FMS_PROBE_EAR_KEY, when set, is the key that opens a closed encrypted file for a clone.
// Prints each activity line as "TYPE details" and console lines as they are; the result
// follows "result: "; a failure prints "error: {text}" and exits 1.
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/settings.h"
#include "fms/backup.h"
#include "fms/file_scripts.h"
#include "fms/script_catalogue.h"
#include "fms/server_manager.h"
#include "http/curl_http_client.h"
#include "process/posix_command_runner.h"
#include "snapshots/change_summary.h"
#include "snapshots/git_folder.h"
#include "snapshots/xml_snapshot.h"

namespace quarn {
namespace {

class PrintedActivityLog final : public ActivityLog {
 public:
  void log(std::string_view log_type, std::string_view details, bool, bool) override {
    print_line(std::cout, std::string(log_type) + " " + std::string(details));
  }
};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) throw Error(std::string(name) + " is not set");
  return value;
}

void need(std::span<const std::string> arguments, size_t count, std::string_view usage) {
  if (arguments.size() < count) throw Error("usage: fms-probe " + std::string(usage));
}

void result(std::string_view text) { print_line(std::cout, "result: " + std::string(text)); }

void admin_status(std::span<const std::string> arguments) {
  need(arguments, 1, "admin-status HOST");
  http::CurlHttpClient client;
  const fms::ServerManager server(
      client, {environment("FMS_PROBE_USER"), environment("FMS_PROBE_PASSWORD"), arguments[0]},
      standard_output_printer(), arguments[0]);
  fms::AdminSession session = server.admin_session();
  session.sign_in();
  result(session.status());
}

fms::FileAccount file_account() {
  return {environment("FMS_PROBE_USER"), environment("FMS_PROBE_PASSWORD")};
}

void test_scripts(std::span<const std::string> arguments) {
  need(arguments, 3, "test-scripts HOST FILE FOLDER");
  http::CurlHttpClient client;
  fms::FileScripts scripts(client);
  PrintedActivityLog activity;
  const std::string token =
      scripts.authenticate_fm_data_api(arguments[0], arguments[1], file_account(), activity);
  const auto catalogue = scripts.get_scripts_in_file(arguments[0], arguments[1], token, activity);
  scripts.close_fm_data_api_session(arguments[0], arguments[1], token, activity);
  std::string names;
  for (const std::string& name : fms::extract_script_names(catalogue, arguments[2])) {
    names += (names.empty() ? "" : ", ") + name;
  }
  result(names);
}

void run_script(std::span<const std::string> arguments) {
  need(arguments, 3, "run-script HOST FILE SCRIPT [PARAM]");
  http::CurlHttpClient client;
  fms::FileScripts scripts(client);
  PrintedActivityLog activity;
  const std::optional<std::string> parameter =
      arguments.size() > 3 ? std::optional(arguments[3]) : std::nullopt;
  const fms::ScriptOutcome outcome = scripts.run_fm_script(
      arguments[0], arguments[1], file_account(), arguments[2], activity, parameter);
  if (const auto* text = std::get_if<std::string>(&outcome)) return result(*text);
  if (const auto* status = std::get_if<int>(&outcome))
    return result("status " + std::to_string(*status));
  result("no reply");
}

// The installed handler's settings on a Linux host, as far as the probe's steps use them.
Settings linux_settings() {
  Settings settings;
  settings.os = os_settings_for("Linux");
  const OsSettings& os = settings.os;
  settings.fmsadmin_path = os.join(os.filemaker_home, {"Database Server", "bin", "fmsadmin"});
  settings.fmdevelopertool_path =
      os.join(os.filemaker_home, {"Database Server", "bin", "FMDeveloperTool"});
  settings.rust_exploder_path = os.join(os.quarn_home, {"tools", "exploder"});
  return settings;
}

std::optional<std::string> ear_key() {
  const char* key = std::getenv("FMS_PROBE_EAR_KEY");
  return key ? std::optional<std::string>(key) : std::nullopt;
}

// The backups of the installed host: fmsadmin at its path, the privileged scripts.
struct HostBackups {
  explicit HostBackups(const Settings& settings)
      : fmsadmin(runner, clock, settings.fmsadmin_path),
        files(runner, settings.sudo_utils_folder()),
        backups(runner, fmsadmin, files, fms::backup_settings_for(settings)) {}

  process::PosixCommandRunner runner;
  SystemClock clock;
  fms::Fmsadmin fmsadmin;
  fms::PrivilegedFiles files;
  fms::Backups backups;
};

void backup(std::span<const std::string> arguments) {
  need(arguments, 3, "backup FILE FOLDER NAME [clone]");
  const Settings settings = linux_settings();
  HostBackups host(settings);
  PrintedActivityLog activity;
  const bool clone = arguments.size() > 3 && arguments[3] == "clone";
  const OsSettings& os = settings.os;
  host.backups.backup_fmp12({environment("FMS_PROBE_USER"), environment("FMS_PROBE_PASSWORD")},
                            os.join(os.file_type + os.filemaker_home, {"Data", "Databases"}),
                            arguments[0], arguments[1], arguments[2], activity, clone, ear_key());
  result(arguments[1] + "/" + arguments[2]);
}

void snapshot(std::span<const std::string> arguments) {
  need(arguments, 1, "snapshot FILE");
  const Settings settings = linux_settings();
  HostBackups host(settings);
  snapshots::XmlSnapshots xml(host.runner, snapshots::snapshot_settings_for(settings),
                              snapshots::clone_with(host.backups));
  PrintedActivityLog activity;
  xml.populate_git_folder_for_file(
      {environment("FMS_PROBE_USER"), environment("FMS_PROBE_PASSWORD")}, arguments[0], activity,
      ear_key());
  result(xml.git_folder_for(arguments[0]).string());
}

// The git folder of FILE and the runner to read it with.
void read_git_folder(
    std::span<const std::string> arguments, std::string_view usage,
    const std::function<std::string(process::CommandRunner&, const std::filesystem::path&,
                                    const Settings&)>& read) {
  need(arguments, 1, usage);
  const Settings settings = linux_settings();
  process::PosixCommandRunner runner;
  const snapshots::XmlSnapshots xml(runner, snapshots::snapshot_settings_for(settings), nullptr);
  result(read(runner, xml.git_folder_for(arguments[0]), settings));
}

int run(std::span<const std::string> arguments) {
  if (arguments.empty())
    throw Error(
        "usage: fms-probe admin-status|test-scripts|run-script|backup|snapshot|snapshot-summary|"
        "snapshot-diff ...");
  const std::string& command = arguments[0];
  const auto rest = arguments.subspan(1);
  if (command == "admin-status") {
    admin_status(rest);
  } else if (command == "test-scripts") {
    test_scripts(rest);
  } else if (command == "run-script") {
    run_script(rest);
  } else if (command == "backup") {
    backup(rest);
  } else if (command == "snapshot") {
    snapshot(rest);
  } else if (command == "snapshot-summary") {
    read_git_folder(rest, "snapshot-summary FILE",
                    [](process::CommandRunner& runner, const std::filesystem::path& folder,
                       const Settings&) { return snapshots::git_folder_summary(runner, folder); });
  } else if (command == "snapshot-diff") {
    read_git_folder(rest, "snapshot-diff FILE",
                    [](process::CommandRunner& runner, const std::filesystem::path& folder,
                       const Settings& settings) {
                      return snapshots::get_diff_html(runner, folder,
                                                      snapshots::diff_template_for(settings));
                    });
  } else {
    throw Error("unknown command: " + command);
  }
  return 0;
}

}  // namespace
}  // namespace quarn

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    return quarn::run(arguments);
  } catch (const std::exception& e) {
    quarn::print_line(std::cout, std::string("error: ") + e.what());
    return 1;
  }
}
