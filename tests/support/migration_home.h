// A production handler's home for migration tests: a temporary QUARN_HOME with its
// migrations folder, the settings pointing at it (the local server named by its public
// name, kProdHost, as its certificate names it), and a complete migration payload.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/settings.h"
#include "prod/migration_files.h"
#include "support/temp_folder.h"

namespace quarn::testing {

inline constexpr const char* kMigrationId = "123e4567-e89b-42d3-a456-426614174000";
inline constexpr const char* kProdHost = "prod.quarn.test";

class MigrationHome {
 public:
  MigrationHome() {
    settings_.os = os_settings_for("Linux");
    settings_.os.quarn_home = (folder_.path() / "home").string();
    settings_.engine_host = kProdHost;
    std::filesystem::create_directories(folder_.path() / "home" / "migrations");
    std::filesystem::create_directories(production_folder());
  }

  const Settings& settings() const { return settings_; }
  // The real file seam, for the folders of this home.
  prod::MigrationFiles& files() const { return files_; }
  const TempFolder& folder() const { return folder_; }

  // Where the hosted production file lives.
  std::filesystem::path production_folder() const { return folder_.path() / "Databases"; }
  std::filesystem::path production_file() const { return production_folder() / "Invoices.fmp12"; }

  // Everything the production side reads, in FileMaker's path notation, with the members
  // only the handler writes and the development admin password that it must not keep.
  nlohmann::ordered_json payload() const {
    return {{"operation", "UPDATE_FILE"},
            {"dev",
             {{"server",
               {{"id", 3},
                {"url", "dev.example"},
                {"admin_account", "admin"},
                {"admin_password", "dev-admin-secret"}}},
              {"file",
               {{"name", "Invoices.fmp12"},
                {"path", "filelinux:/opt/dev/"},
                {"account", "dev"},
                {"password", "dev-secret"},
                {"ear_key", ""}}}}},
            {"prod",
             {{"server",
               {{"id", 4},
                {"url", "prod.example"},
                {"admin_account", "admin"},
                {"admin_password", "prod-admin-secret"},
                {"api_key", "k"}}},
              {"file",
               {{"name", "Invoices.fmp12"},
                {"path", settings_.os.file_type + production_folder().string() + "/"},
                {"record_id", "17"},
                {"account", "prod"},
                {"password", "prod-secret"},
                {"ear_key", ""}}}}},
            {"migration",
             {{"id", kMigrationId},
              {"record_id", 9},
              {"max_duration", 30},
              {"auto_delete_source", false},
              {"status", 50},
              {"status_message", "forged"},
              {"started_at", 1},
              {"tool_pid", 1},
              {"target_moved", true},
              {"out_of_service_at", 1},
              {"back_in_service_at", 2},
              {"settings", {{"ignore_accounts", false}, {"ignore_valuelists", true}}},
              {"post_script",
               {{"enabled", true},
                {"name", "After Migration"},
                {"params", ""},
                {"param_type", "None"},
                {"revert_on_failure", true}}}}}};
  }

 private:
  mutable prod::SystemMigrationFiles files_;
  TempFolder folder_;
  Settings settings_;
};

}  // namespace quarn::testing
