// Fuzz target: any request body as the payload of a migration's create step, for each
// system's path prefix (the first byte picks it). Each check either passes or fails with
// quarn::Error. A payload that passes names an absolute production folder without ".."
// or control characters, a time limit within a year, and is stored in a form that passes
// again when a run reads it back.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/control_characters.h"
#include "core/errors.h"
#include "core/file_names.h"
#include "core/json_members.h"
#include "core/request_json.h"
#include "core/settings.h"
#include "migration_protocol/migration_records.h"
#include "migration_protocol/payload_rules.h"
#include "prod/payload_checks.h"
#include "prod/state_file.h"

namespace {

using Json = nlohmann::ordered_json;

void check_production_path(const Json& payload, std::string_view file_type) {
  const std::string path = quarn::prod::production_path(payload, file_type).string();
  const bool absolute = path.starts_with('/') || path.starts_with('\\') ||
                        (path.size() > 2 && path[1] == ':' && (path[2] == '/' || path[2] == '\\'));
  if (!absolute || quarn::has_parent_folder_part(path) || quarn::has_control_character(path)) {
    __builtin_trap();
  }
}

// The state file keeps none of what only the handler writes, nor the development
// server's admin password, and a run checks it as the create step checked the payload.
void check_stored(const Json& payload, std::string_view file_type) {
  const Json stored = quarn::prod::payload_to_store(payload);
  for (const std::string_view member : quarn::prod::kRunRecordMembers) {
    if (quarn::find_member(stored, {"migration", member})) __builtin_trap();
  }
  if (quarn::find_member(stored, {"dev", "server", "admin_password"})) __builtin_trap();
  quarn::prod::check_payload(stored, file_type);  // a refusal here ends the run
}

void check_accepted(const Json& payload, std::string_view file_type) {
  check_production_path(payload, file_type);
  const int64_t minutes = quarn::migration_protocol::max_duration_minutes(payload);
  if (minutes < 0 || minutes > quarn::migration_protocol::kLongestMaxDurationMinutes)
    __builtin_trap();
  check_stored(payload, file_type);
  quarn::migration_protocol::migration_settings_from(payload);
  quarn::migration_protocol::post_migration_script_from(payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string kFileTypes[] = {quarn::os_settings_for("Linux").file_type,
                                           quarn::os_settings_for("Windows").file_type,
                                           quarn::os_settings_for("Darwin", "Data").file_type};
  if (size == 0) return 0;
  const std::string& file_type = kFileTypes[data[0] % std::size(kFileTypes)];
  Json payload;
  try {
    payload = quarn::parse_request_json(
        std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  } catch (const quarn::Error&) {
    return 0;  // not JSON, or nested too deep: refused before any check
  }
  try {
    quarn::prod::check_payload(payload, file_type);
  } catch (const quarn::Error&) {
    return 0;
  }
  check_accepted(payload, file_type);
  try {
    quarn::prod::refuse_production_folder_inside(payload, file_type, "/opt/Quarn");
    quarn::migration_protocol::migration_info_from(payload);
  } catch (const quarn::Error&) {
  }
  return 0;
}
