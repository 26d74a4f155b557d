#include "migration_protocol/migration_settings.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/control_characters.h"
#include "core/errors.h"
#include "migration_protocol/payload_rules.h"

namespace quarn::migration_protocol {
namespace {

using Json = nlohmann::ordered_json;

// The tool's options that take the next word as their value.
constexpr std::array<std::string_view, 10> kValueOptions = {
    "src_path",      "src_account", "src_pwd",   "src_key",     "clone_path",
    "clone_account", "clone_pwd",   "clone_key", "target_path", "target_locale"};

// Keys the development side sends under names the tool spells differently.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kToolSpellings = {{
    {"rebuild_indexes", "rebuildindexes"},
    {"reevaluate_calculations", "reevaluate"},
}};

bool looks_like_option(std::string_view key) {
  return !key.empty() && std::ranges::all_of(key, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string tool_spelling(std::string_view key) {
  for (const auto& [sent, spelled] : kToolSpellings) {
    if (key == sent) return std::string(spelled);
  }
  return std::string(key);
}

std::string option_for(const std::string& key) {
  const std::string spelled = tool_spelling(key);
  if (!looks_like_option(key) || std::ranges::find(kValueOptions, spelled) != kValueOptions.end()) {
    throw Error("migration.settings." + escape_control_characters(key) +
                " is not an option of the migration tool");
  }
  return "-" + spelled;
}

}  // namespace

std::vector<std::string> settings_options(const Json& settings) {
  std::vector<std::string> options;
  if (!settings.is_object()) return options;
  for (const auto& [key, value] : settings.items()) {
    if (value.is_boolean() && value.get<bool>()) options.push_back(option_for(key));
  }
  return options;
}

void check_migration_settings(const Json& payload, bool named_required) {
  const Json& settings = payload_object(payload, {"migration", "settings"});
  if (named_required) {
    for (const std::string_view key : kNamedMigrationSettings) {
      payload_member(payload, {"migration", "settings", key});
    }
  }
  for (const auto& [key, value] : settings.items()) {
    if (!value.is_boolean()) {
      throw Error("migration.settings." + escape_control_characters(key) +
                  " must be true or false");
    }
  }
  // Each key set to true must become an option of the tool: a key the tool would refuse is
  // refused here, before the production file is ever moved for the run.
  settings_options(settings);
}

}  // namespace quarn::migration_protocol
