/*
 * Turns the command line into an exit status, stopping at the first step that refuses. The order
 * matters: the account is checked before any process is ended or info.json read, and stale
 * processes are gone before the new server binds its address. On a full start info.json is read
 * twice, first for the handler type alone and then, during assembly, for all settings.
 */
#include "app/launcher.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <vector>

#include "app/prefork_server.h"
#include "app/service_assembly.h"
#include "app/stale_processes.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/info_file.h"
#include "http/server_bindings.h"
#include "process/posix_command_runner.h"
#include "process/signals.h"

namespace quarn::app {
namespace {

// A failing uname counts as not macOS, so the caller goes on with the /opt branch.
bool is_macos() {
  utsname names{};
  return ::uname(&names) == 0 && std::string_view(names.sysname) == "Darwin";
}

// `get_os_specific_paths`: the base folder; elsewhere than on macOS, stale processes of
// an earlier start are ended first.
std::filesystem::path get_os_specific_paths(process::CommandRunner& runner, std::ostream& out) {
  if (is_macos()) return "/Library";
  SystemClock clock;
  StaleProcessCleaner(runner, clock, process::send_signal, out, ::getpid(), ::getppid())
      .kill_quarn_handler_procs();
  return "/opt";
}

// `configure_and_run_server`.
int configure_and_run_server(process::CommandRunner& runner, std::ostream& out) {
  out << "Initing service..." << std::endl;
  const std::unique_ptr<Service> service = init_service(runner, out);
  if (!service) return 1;  // assembly printed why; serving only 500s helps nobody
  out << "Running server..." << std::endl;
  const auto router = service->router;
  PreforkOptions options;
  // Only builds the function here; its threads start when a worker calls it after the fork, so the
  // master forks without them. It refers into the service, which therefore has to live until
  // run_prefork_server returns.
  options.on_worker_start = worker_start_work(*service);
  return run_prefork_server(
      options, [&router](httplib::Server& server) { http::bind_router(server, router); }, out);
}

}  // namespace

bool is_user_quarn() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user id without an account entry gives status 0 and a null result, so both are tested. The
  // entry's texts lie in `buffer`, which must outlive the comparison below.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return false;
  }
  return std::string_view(found->pw_name) == "quarn";
}

std::string load_configuration(const std::filesystem::path& info_file) {
  const auto info = read_info_file(info_file);
  return text_of(
      required_member(required_member(required_member(info, "quarn"), "handler"), "type"));
}

namespace {

// --check-info: info.json checked as a start checks it, for setup-host --check. Prints the
// role, or the text a start would refuse with.
int check_info(std::ostream& out) {
  process::PosixCommandRunner runner;
  try {
    // Stops short of assembly: no log file is opened and no server started.
    const Settings settings = settings_from_info(running_os_settings(runner));
    out << settings.handler_type.value_or("") << std::endl;
    return 0;
  } catch (const std::exception& e) {
    out << "Quarn Server Error: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace

int run_launcher(std::span<const std::string_view> arguments, std::ostream& out,
                 std::ostream& err) {
  if (!arguments.empty() && arguments.front() == "-v") {
    out << kQuarnHandlerVersion << std::endl;
    return 0;
  }
  if (!is_user_quarn()) {
    out << "ERROR: This script must be run as the 'quarn' user" << std::endl;
    return 1;
  }
  // Comes before the base folder is looked up, because that step ends stale handler processes and
  // a check must leave a running service alone.
  if (!arguments.empty() && arguments.front() == "--check-info") return check_info(out);
  process::PosixCommandRunner runner;
  out << "Finding OS-specific paths..." << std::endl;
  const std::filesystem::path base = get_os_specific_paths(runner, out);

  out << "Loading configuration..." << std::endl;
  std::string handler_type;
  try {
    // For example /opt/Quarn/info.json, or /Library/Quarn/info.json on macOS.
    handler_type = load_configuration(base / "Quarn" / "info.json");
  } catch (const Error& e) {
    err << e.what() << std::endl;
    return 1;
  }
  if (handler_type != "prod" && handler_type != "dev") {
    out << "ERROR: Unknown handler type: " << handler_type << std::endl;
    return 1;
  }
  return configure_and_run_server(runner, out);
}

}  // namespace quarn::app
