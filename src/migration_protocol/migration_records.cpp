/*
 * Turns the JSON payload of a migration into typed records. The full record is built in one pass
 * that checks the id first, reads the plain members and then calls the two smaller builders for
 * the nested settings and script. Those two take the same whole payload, not their own sub-object,
 * and can be called alone. No state is kept between calls.
 */
#include "migration_protocol/migration_records.h"

#include "core/errors.h"
#include "core/json_members.h"
#include "core/json_reader.h"
#include "migration_protocol/payload_rules.h"

namespace quarn::migration_protocol {
namespace {

using Json = nlohmann::ordered_json;

// The time limit by the one rule both sides apply; nothing when the payload breaks it.
std::optional<int64_t> max_duration_if_valid(const Json& payload) {
  try {
    return max_duration_minutes(payload);
  } catch (const Error&) {
    // Only quarn::Error becomes an empty limit, so a bad duration does not stop the record from
    // being built; other exceptions pass through.
    return std::nullopt;
  }
}

}  // namespace

MigrationSettings migration_settings_from(const Json& payload) {
  const auto flag = [&](std::string_view key) {
    return JsonReader(payload).boolean_if_any({"migration", "settings", key}).value_or(false);
  };
  // Designated initializers must follow the declaration order in the struct, and a field left out
  // here silently keeps its default.
  return {.ignore_accounts = flag("ignore_accounts"),
          .ignore_fonts = flag("ignore_fonts"),
          .ignore_value_lists = flag("ignore_valuelists"),
          .rebuild_indexes = flag("rebuild_indexes"),
          .reevaluate_calculations = flag("reevaluate_calculations")};
}

PostMigrationScript post_migration_script_from(const Json& payload) {
  const auto flag = [&](std::string_view key) {
    return JsonReader(payload).boolean_if_any({"migration", "post_script", key}).value_or(false);
  };
  const auto text = [&](std::string_view key) {
    // Absent and empty texts become the same "", unlike the optional texts of MigrationInfo.
    return JsonReader(payload).text_if_any({"migration", "post_script", key}).value_or("");
  };
  return {.enabled = flag("enabled"),
          .name = text("name"),
          .params = text("params"),
          .param_type = text("param_type"),
          .revert_on_failure = flag("revert_on_failure")};
}

MigrationInfo migration_info_from(const Json& payload) {
  const JsonReader reader(payload);
  MigrationInfo info;
  info.migration_id = reader.text_if_any({"migration", "id"}).value_or("");
  // A missing id was turned into "" above, so this one test refuses both a missing and an empty
  // id.
  if (info.migration_id.empty()) throw Error("'migration.id'");
  info.migration_record_id = reader.whole_number_if_any({"migration", "record_id"});
  info.deployment_id = reader.whole_number_if_any({"migration", "deployment_id"});
  info.expected_duration = reader.whole_number_if_any({"migration", "expected_duration"});
  info.max_duration = max_duration_if_valid(payload);
  info.from_version = reader.text_if_any({"migration", "from_version"});
  info.to_version = reader.text_if_any({"migration", "to_version"});
  info.scheduled_start = reader.whole_number_if_any({"migration", "scheduled_start"});
  info.auto_delete_source = reader.boolean_if_any({"migration", "auto_delete_source"});
  // The copy also keeps members that no typed field covers.
  info.all_info = payload;
  info.settings = migration_settings_from(payload);
  info.post_migration_script = post_migration_script_from(payload);
  return info;
}

}  // namespace quarn::migration_protocol
