// The typed view of a migration payload that both roles build: the migration tool's
// settings, the post-migration script and the migration's own numbers. The payload itself
// stays the source of truth; members of the wrong kind read as absent (the engine writes
// empty fields as empty texts), except the migration id, without which nothing is built.
//
// The development side adds the three files of a deployment (clone, source, target) beside
// these records; the production side builds a MigrationInfo holding only the id per
// request.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quarn::migration_protocol {

struct MigrationSettings {
  bool ignore_accounts = false;
  bool ignore_fonts = false;
  bool ignore_value_lists = false;  // the payload's key is "ignore_valuelists"
  bool rebuild_indexes = false;
  bool reevaluate_calculations = false;
};

struct PostMigrationScript {
  bool enabled = false;
  std::string name;
  std::string params;
  std::string param_type;  // only "None" has a meaning
  bool revert_on_failure = false;
};

struct MigrationInfo {
  std::string migration_id;
  std::optional<int64_t> migration_record_id;
  std::optional<int64_t> deployment_id;
  std::optional<int64_t> expected_duration;
  std::optional<int64_t> max_duration;  // minutes
  std::optional<std::string> from_version;
  std::optional<std::string> to_version;
  std::optional<int64_t> scheduled_start;
  std::optional<bool> auto_delete_source;
  std::optional<int64_t> duration;  // never filled
  nlohmann::ordered_json all_info = nlohmann::ordered_json::object();
  MigrationSettings settings;
  std::optional<int> status_code;  // last read from the production handler
  std::optional<std::string> log;  // last read from the production handler
  PostMigrationScript post_migration_script;
};

// `migration.settings` of a payload; absent keys and values other than booleans read false.
MigrationSettings migration_settings_from(const nlohmann::ordered_json& payload);

// `migration.post_script` of a payload, each member at its default when absent.
PostMigrationScript post_migration_script_from(const nlohmann::ordered_json& payload);

// Everything the payload says about the migration, with the payload kept whole in
// `all_info`. Throws quarn::Error "'migration.id'" when the payload has no text there.
MigrationInfo migration_info_from(const nlohmann::ordered_json& payload);

}  // namespace quarn::migration_protocol
