#include "app/service_assembly.h"

#include <sys/utsname.h>

#include <limits>
#include <thread>

#include "api/development_routes.h"
#include "api/production_routes.h"
#include "core/errors.h"
#include "core/host_name.h"
#include "core/info_file.h"
#include "core/json_members.h"
#include "core/logging.h"
#include "core/secure_random.h"
#include "fms/mac_volume.h"
#include "http/api_key_guard.h"
#include "ops/interrupted_operations.h"
#include "prod/migration_retention.h"

namespace quarn::app {
namespace {

constexpr size_t kSecretKeyBytes = 24;
constexpr int kDevelopmentWorkers = 20;
constexpr int kProductionWorkers = 1;
// A status read at least once an hour: a longer pause would hide a migration's end.
constexpr int64_t kMaxDeploymentPollSeconds = 3600;

std::string system_name() {
  utsname names{};
  if (::uname(&names) != 0) throw Error("Cannot tell the operating system's name");
  return names.sysname;
}

// A text the example file leaves for the administrator to replace: a start with it would
// sign in, or guard the API, with a published value.
void refuse_placeholders(const nlohmann::ordered_json& value, const std::string& where) {
  if (value.is_string() && value.get_ref<const std::string&>().starts_with("REPLACE-")) {
    throw Error("info.json still holds the example's placeholder at " + where +
                ": replace every REPLACE- value (docs/install.md, step 4)");
  }
  if (!value.is_object()) return;
  for (const auto& [name, member] : value.items()) {
    if (!name.starts_with("_comment")) {
      refuse_placeholders(member, where.empty() ? name : where + "." + name);
    }
  }
}

void set_tool_paths(Settings& settings) {
  const OsSettings& os = settings.os;
  if (os.os_type == "Windows") {
    settings.fmsadmin_path = os.join(os.filemaker_home, {"Database Server", "fmsadmin.exe"});
    settings.fmdevelopertool_path =
        os.join(os.filemaker_home, {"Database Server", "FMDeveloperTool.exe"});
    // Leaves before rust_exploder_path is set, so on Windows that setting keeps its initial value.
    return;
  }
  settings.fmsadmin_path = os.join(os.filemaker_home, {"Database Server", "bin", "fmsadmin"});
  settings.fmdevelopertool_path =
      os.join(os.filemaker_home, {"Database Server", "bin", "FMDeveloperTool"});
  settings.rust_exploder_path = os.join(os.quarn_home, {"tools", "exploder"});
}

// Optional members of "fms": what an administrator may change without a new build.
void set_server_options(Settings& settings, const nlohmann::ordered_json& fms) {
  settings.backup_clone_option = optional_text(fms, "backup_clone_option");
}

// quarn.engine.host: the name this FileMaker Server's certificate is made out to, by which
// both roles reach the local server (and the development role its engine).
std::string engine_host(const nlohmann::ordered_json& engine) {
  // Only an absent host falls back to the default. One that is present but null, a number or
  // malformed is refused below, so a typing error does not silently lead to another server.
  if (!engine.is_object() || !engine.contains("host")) return std::string(kDefaultEngineHost);
  const auto& host = engine["host"];
  if (!host.is_string() || !is_host_and_port(host.get<std::string>())) {
    throw Error("Quarn Server Error: Invalid engine host in info.json: " + host.dump());
  }
  return host.get<std::string>();
}

// quarn.deployment.poll_seconds: the pause between two status reads of a deployment.
std::chrono::seconds deployment_poll_pause(const nlohmann::ordered_json& quarn) {
  const nlohmann::ordered_json* seconds = find_member(quarn, {"deployment", "poll_seconds"});
  if (!seconds) return kDefaultDeploymentPollPause;
  // The type is tested first because get<int64_t> throws the JSON library's own error on a text. 1
  // and 3600 pass; 0, 3601 and 2.5 are refused with the message below.
  if (!seconds->is_number_integer() || seconds->get<int64_t>() < 1 ||
      seconds->get<int64_t>() > kMaxDeploymentPollSeconds) {
    throw Error("Quarn Server Error: Invalid deployment poll_seconds in info.json: " +
                seconds->dump());
  }
  return std::chrono::seconds(seconds->get<int64_t>());
}

// A whole number of quarn.migration.{name} from `least` to `most`, or `otherwise` when
// info.json names none.
int64_t migration_number(const nlohmann::ordered_json& quarn, const std::string& name,
                         int64_t least, int64_t most, int64_t otherwise) {
  const nlohmann::ordered_json* number = find_member(quarn, {"migration", name});
  if (!number) return otherwise;
  if (!number->is_number_integer() || number->get<int64_t>() < least ||
      number->get<int64_t>() > most) {
    throw Error("Quarn Server Error: Invalid migration " + name +
                " in info.json: " + number->dump());
  }
  return number->get<int64_t>();
}

// quarn.migration: the free space an upload leaves (0 turns the margin off) and how long
// an ended migration's folder is kept.
void set_migration_limits(Settings& settings, const nlohmann::ordered_json& quarn) {
  constexpr int64_t kMostRetentionDays = 3650;
  settings.migration_min_free_bytes = static_cast<uint64_t>(
      migration_number(quarn, "min_free_bytes", 0, std::numeric_limits<int64_t>::max(),
                       static_cast<int64_t>(kDefaultMigrationMinFreeBytes)));
  settings.migration_retention = std::chrono::days(migration_number(
      quarn, "retention_days", 1, kMostRetentionDays, kDefaultMigrationRetention.count()));
}

// quarn.update: where installers come from. A URL that is not HTTPS would let anyone on
// the way hand the handler a program to run. The key they must be signed with is never
// read from here (info.json is the service account's): it is always kUpdateKeyFile.
void set_update_options(Settings& settings, const nlohmann::ordered_json& quarn) {
  const nlohmann::ordered_json update = quarn.value("update", nlohmann::ordered_json());
  settings.update_url = optional_text(update, "url");
  if (settings.update_url && !settings.update_url->starts_with("https://")) {
    throw Error("Quarn Server Error: Invalid update url in info.json: " + *settings.update_url);
  }
}

void set_development_role(Settings& settings, const nlohmann::ordered_json& quarn) {
  settings.role = HandlerRole::kDevelopment;
  // Optional here: the engine's scripts send no key unless they are made to.
  settings.api_key = optional_text(quarn.value("handler", nlohmann::ordered_json()), "api_key");
  if (settings.api_key && settings.api_key->empty()) {
    throw Error("Quarn Server Error: API key in info.json is empty");
  }
  settings.operation_workers = kDevelopmentWorkers;
  settings.engine_name = "quarn-engine";
  settings.engine_version = "0.9.6";
  const nlohmann::ordered_json engine = quarn.value("engine", nlohmann::ordered_json());
  settings.engine_path = engine_path_for(settings.engine_host);
  settings.engine_auth_key = optional_text(engine, "auth_key");
  settings.deployment_poll_pause = deployment_poll_pause(quarn);
  // Without it every sign-in fails and every activity line of every operation is lost.
  if (!settings.engine_auth_key || settings.engine_auth_key->empty()) {
    throw Error("Quarn Server Error: Engine key not found in info.json");
  }
}

void set_production_role(Settings& settings, const nlohmann::ordered_json& handler) {
  settings.role = HandlerRole::kProduction;
  settings.operation_workers = kProductionWorkers;
  settings.migration_clones_folder =
      settings.os.join(settings.os.quarn_home, {"migrations", "clones"});
  settings.api_key = optional_text(handler, "api_key");
  if (!settings.api_key || settings.api_key->empty()) {
    throw Error("Quarn Server Error: API key not found in info.json");
  }
}

// Does not create the folder: a missing one ends the start with its path in the message.
void open_log_file(const Settings& settings) {
  const std::filesystem::path file = settings.log_file();
  if (!std::filesystem::is_directory(file.parent_path())) {
    throw Error("Log folder not found: '" + file.parent_path().string() + "'");
  }
  logging::open_log_file(file);
}

// With a key set, every development route but /ping takes it, as the production role's
// guarded routes do; the key is checked before anything else of the request.
std::vector<http::Route> guarded_by_key(std::vector<http::Route> routes,
                                        const std::optional<std::string>& api_key) {
  if (!api_key) return routes;
  const http::Guard authenticated = http::authenticated(*api_key);
  for (http::Route& route : routes) {
    if (route.pattern != "/ping") route.guards.insert(route.guards.begin(), authenticated);
  }
  return routes;
}

}  // namespace

Service::Service(Settings role_settings)
    : settings(std::move(role_settings)),
      operation_manager(settings.operation_workers),
      operation_journal(settings.operations_folder()) {
  const services::Common common{settings, http, runner, clock, print};
  auto routes = std::make_shared<http::Router>();
  if (settings.role == HandlerRole::kDevelopment) {
    development.emplace(
        api::DevelopmentServices{common, operation_manager, operation_journal, starter});
    routes->mount(api::kDevelopmentPrefix,
                  guarded_by_key(api::development_routes(*development), settings.api_key));
  } else {
    migrations.emplace(settings, runner, http, clock);
    production.emplace(api::ProductionServices{common, operation_manager, migrations->services()});
    routes->mount(api::kProductionPrefix, api::production_routes(*production));
  }
  router = std::move(routes);
}

std::function<void()> worker_start_work(const Service& service) {
  if (service.production) {
    const services::Common& common = service.production->common;
    prod::MigrationFiles& files = service.production->migrations.files;
    return [&common, &files] {
      std::thread([&common, &files] {
        try {
          prod::remove_expired_migrations(common.settings, files, common.clock);
        } catch (const std::exception& e) {  // out of memory, a log that cannot be written
          logging::migration_log()->warn("The migrations folder was not swept: {}", e.what());
        }
      }).detach();
    };
  }
  if (!service.development) return {};
  const api::DevelopmentServices& development = *service.development;
  return [&development] {
    std::thread([&development] {
      ops::end_interrupted_operations(development.journal, development.common);
    }).detach();
  };
}

// The volume name is looked up through the runner only on macOS; other systems need just their
// name.
OsSettings running_os_settings(process::CommandRunner& runner) {
  const std::string name = system_name();
  if (name == "Darwin") return os_settings_for(name, fms::get_mac_volume_name(runner));
  return os_settings_for(name);
}

Settings settings_from_info(const OsSettings& os) {
  Settings settings;
  settings.os = os;

  const nlohmann::ordered_json info = read_info_file(settings.info_file());
  refuse_placeholders(info, "");
  required_member(info, "os");
  set_server_options(settings, required_member(info, "fms"));
  const auto& quarn = required_member(info, "quarn");
  const auto& handler = required_member(quarn, "handler");

  settings.handler_type = optional_text(handler, "type");
  settings.handler_version = optional_text(handler, "version");
  settings.allowed_extensions = {"log", "json", "fmp12"};
  set_tool_paths(settings);
  set_update_options(settings, quarn);
  settings.engine_host = engine_host(quarn.value("engine", nlohmann::ordered_json()));

  if (settings.handler_type == "dev") {
    set_development_role(settings, quarn);
  } else if (settings.handler_type == "prod") {
    set_production_role(settings, handler);
    set_migration_limits(settings, quarn);
  } else {
    throw Error("Quarn Server Error: Invalid server type");
  }
  return settings;
}

std::unique_ptr<Service> assemble_service(const OsSettings& os) {
  Settings settings = settings_from_info(os);
  settings.secret_key = secure_random_bytes(kSecretKeyBytes);
  open_log_file(settings);
  return std::make_unique<Service>(std::move(settings));
}

namespace {

// What an administrator does about a refused start: the member info.json lacks, or the
// doctor, which names the fault and its fix.
std::string start_fix(const Settings& settings, const Error& refusal) {
  const std::string info = settings.info_file().string();
  if (refusal.kind() == ErrorKind::kMissingMember) {
    return "Fix: " + info + " needs the member " + refusal.what() + "; " +
           settings.os.join(settings.os.quarn_home, {"info.json.example"}) +
           " shows every member (docs/install.md, \"Write info.json\")";
  }
  return "Fix: correct " + info + "; sudo " +
         settings.os.join(settings.os.quarn_home, {"packaging", "setup-host"}) +
         " --check names what is wrong";
}

// The fix, also in the log file when its folder is there: a refused start leaves the
// administrator nothing else to read there.
void report_start_fix(const OsSettings& os, const Error& refusal, std::ostream& console) {
  Settings settings;
  settings.os = os;
  const std::string fix = start_fix(settings, refusal);
  console << "Quarn Server Error: " << fix << std::endl;
  const std::filesystem::path log = settings.log_file();
  std::error_code unreadable;
  if (!std::filesystem::is_directory(log.parent_path(), unreadable)) return;
  try {
    logging::open_log_file(log);
  } catch (const Error&) {
    return;  // the console has said it; a log file that cannot be opened cannot
  }
  logging::component(logging::kService)
      ->error("The handler did not start: Quarn Server Error: {}. {}", refusal.what(), fix);
}

}  // namespace

std::unique_ptr<Service> init_service_for(const OsSettings& os, std::ostream& console) {
  try {
    return assemble_service(os);
  } catch (const Error& e) {
    console << "Quarn Server Error: " << e.what() << std::endl;
    report_start_fix(os, e, console);
    return nullptr;
  }
}

std::unique_ptr<Service> init_service(process::CommandRunner& runner, std::ostream& console) {
  try {
    return init_service_for(running_os_settings(runner), console);
  } catch (const std::exception& e) {
    console << "Quarn Server Error: " << e.what() << std::endl;
    return nullptr;
  }
}

}  // namespace quarn::app
