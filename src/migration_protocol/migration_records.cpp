#include "migration_protocol/migration_records.h"

#include "core/errors.h"
#include "core/json_members.h"
#include "migration_protocol/payload_rules.h"

namespace quarn::migration_protocol {
namespace {

using Json = nlohmann::ordered_json;

std::optional<bool> boolean_at(const Json& payload, const MemberPath& path) {
  const Json* value = find_member(payload, path);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::string> optional_text(const Json& payload, const MemberPath& path) {
  const Json* value = find_member(payload, path);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Whole numbers and engine ids alike: a JSON number ≥ 0 or a text of digits.
std::optional<int64_t> number_at(const Json& payload, const MemberPath& path) {
  const Json* value = find_member(payload, path);
  return value ? record_id_of(*value) : std::nullopt;
}

// The time limit by the one rule both sides apply; nothing when the payload breaks it.
std::optional<int64_t> max_duration_if_valid(const Json& payload) {
  try {
    return max_duration_minutes(payload);
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

MigrationSettings migration_settings_from(const Json& payload) {
  const auto flag = [&](std::string_view key) {
    return boolean_at(payload, {"migration", "settings", key}).value_or(false);
  };
  return {.ignore_accounts = flag("ignore_accounts"),
          .ignore_fonts = flag("ignore_fonts"),
          .ignore_value_lists = flag("ignore_valuelists"),
          .rebuild_indexes = flag("rebuild_indexes"),
          .reevaluate_calculations = flag("reevaluate_calculations")};
}

PostMigrationScript post_migration_script_from(const Json& payload) {
  const auto flag = [&](std::string_view key) {
    return boolean_at(payload, {"migration", "post_script", key}).value_or(false);
  };
  const auto text = [&](std::string_view key) {
    return optional_text(payload, {"migration", "post_script", key}).value_or("");
  };
  return {.enabled = flag("enabled"),
          .name = text("name"),
          .params = text("params"),
          .param_type = text("param_type"),
          .revert_on_failure = flag("revert_on_failure")};
}

MigrationInfo migration_info_from(const Json& payload) {
  MigrationInfo info;
  info.migration_id = optional_text(payload, {"migration", "id"}).value_or("");
  if (info.migration_id.empty()) throw Error("'migration.id'");
  info.migration_record_id = number_at(payload, {"migration", "record_id"});
  info.deployment_id = number_at(payload, {"migration", "deployment_id"});
  info.expected_duration = number_at(payload, {"migration", "expected_duration"});
  info.max_duration = max_duration_if_valid(payload);
  info.from_version = optional_text(payload, {"migration", "from_version"});
  info.to_version = optional_text(payload, {"migration", "to_version"});
  info.scheduled_start = number_at(payload, {"migration", "scheduled_start"});
  info.auto_delete_source = boolean_at(payload, {"migration", "auto_delete_source"});
  info.all_info = payload;
  info.settings = migration_settings_from(payload);
  info.post_migration_script = post_migration_script_from(payload);
  return info;
}

}  // namespace quarn::migration_protocol
