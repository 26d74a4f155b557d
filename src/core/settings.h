// The service settings: every path, name and key the handler works with, filled once
// when the service is assembled and read-only afterwards (read from any thread).
//
// Paths are kept as text joined with the separator of the operating system they describe,
// so the table of a system other than the running one can still be built and checked.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quarn {

// The part of the settings that follows from the operating system alone.
struct OsSettings {
  std::string os_type;         // "Windows", "Mac" or "Linux"
  std::string quarn_home;      // the handler's home folder
  std::string filemaker_home;  // FileMaker Server's install folder
  std::string file_type;       // prefix of FileMaker Server's path notation
  char separator = '/';

  // `base` joined with each of `parts` by the separator.
  std::string join(std::string_view base, std::initializer_list<std::string_view> parts) const;
};

// The table for a system as it names itself ("Windows", "Darwin", "Linux"). On macOS the
// startup volume's name completes FILE_TYPE ("filemac:/" + name), so the caller passes it.
// Throws quarn::Error for any other system.
OsSettings os_settings_for(std::string_view system_name, std::string_view mac_volume_name = "");

enum class HandlerRole { kDevelopment, kProduction };

// How long one OData script run (a test) may take before its request is given up; longer
// than the HTTPS client's limit for other calls, as tests may run for many minutes.
inline constexpr std::chrono::minutes kOdataScriptTimeLimit{30};

// How long a deployment waits between two reads of the production migration's status,
// unless info.json names another pause.
inline constexpr std::chrono::seconds kDefaultDeploymentPollPause{15};

// The local FileMaker Server (in the development role also the engine's) as the handler
// reaches it, unless info.json names the host its certificate is made out to.
inline constexpr std::string_view kDefaultEngineHost = "localhost";
// Where the key self-updates are checked with lies: root's, outside everything the
// service account can change (never a path from its info.json).
inline constexpr std::string_view kUpdateKeyFile = "/etc/quarn/update-key.pem";

// How much free space an upload must leave on the file system of the migrations folder
// (quarn.migration.min_free_bytes), and how long the folder of an ended migration is kept
// (quarn.migration.retention_days), unless info.json names others (docs/production.md).
inline constexpr uint64_t kDefaultMigrationMinFreeBytes = uint64_t{2} * 1024 * 1024 * 1024;
inline constexpr std::chrono::days kDefaultMigrationRetention{14};

// ENGINE_PATH: the Data API's database collection on `host` ("name" or "name:port").
std::string engine_path_for(std::string_view host);

struct Settings {
  std::string secret_key;  // 24 random bytes drawn at each assembly
  OsSettings os;
  std::optional<std::string> handler_type;     // "dev" or "prod" once assembled
  std::optional<std::string> handler_version;  // informational
  std::set<std::string> allowed_extensions;

  std::string fmsadmin_path;
  std::string fmdevelopertool_path;
  std::optional<std::string> rust_exploder_path;  // not on Windows
  // fmsadmin's option that makes `backup` write a clone, when info.json names one
  // (fms.backup_clone_option); otherwise the backup routine's default.
  std::optional<std::string> backup_clone_option;

  HandlerRole role = HandlerRole::kDevelopment;
  int operation_workers = 0;  // threads of the role's background operation queue
  std::chrono::seconds odata_script_time_limit = kOdataScriptTimeLimit;

  // The local FileMaker Server by the name its certificate is made out to, in both roles:
  // every HTTPS call to the local server goes there (a request's server "localhost", a
  // module's scripts, a post-migration script), and in the development role the engine.
  std::string engine_host = std::string(kDefaultEngineHost);

  // Development role only.
  std::optional<std::string> engine_name;
  std::optional<std::string> engine_version;
  std::optional<std::string> engine_path;      // https://{host}/fmi/data/vLatest/databases
  std::optional<std::string> engine_auth_key;  // Base64 of "account:password"; a secret
  std::chrono::seconds deployment_poll_pause = kDefaultDeploymentPollPause;

  // Production role only.
  std::optional<std::string> migration_clones_folder;
  std::optional<std::string> api_key;  // a secret
  uint64_t migration_min_free_bytes = kDefaultMigrationMinFreeBytes;
  std::chrono::days migration_retention = kDefaultMigrationRetention;

  // Self-update, both roles: the download server's HTTPS base URL and the file of the
  // public key its installers are signed with. Without the URL, or without a trusted key
  // in that file, no update starts.
  std::optional<std::string> update_url;
  std::filesystem::path update_public_key{kUpdateKeyFile};

  std::filesystem::path info_file() const;
  std::filesystem::path log_file() const;
  // The folder of the four scripts the service account may run as root.
  std::filesystem::path sudo_utils_folder() const;
  // <QUARN_HOME>/commits: the version files and the modules' git folders.
  std::filesystem::path commits_folder() const;
  // <QUARN_HOME>/operations: the journal of accepted development operations.
  std::filesystem::path operations_folder() const;
};

}  // namespace quarn
