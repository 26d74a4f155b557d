// `migration.settings` of a payload, as both roles read it: options that are each true or
// false, each key one that may become an option of the migration tool. The production
// handler turns them into the tool's options; the development handler refuses a deployment
// whose settings the production side would refuse, before anything is sent.
//
// A key becomes an option only when it looks like an option of the tool (lower-case
// letters, digits and "_") and is not one of its options that take a value, so a payload
// can never smuggle a path or a password into the tool's command. Two keys the development
// side sends are spelled differently by the tool and are mapped to its spellings:
// rebuild_indexes → -rebuildindexes, reevaluate_calculations → -reevaluate.
// Plain functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::migration_protocol {

// The options of migration.settings that every development handler sends, each true or
// false; the production side takes any other option as well.
inline constexpr std::string_view kNamedMigrationSettings[] = {
    "ignore_accounts", "ignore_fonts", "ignore_valuelists", "rebuild_indexes",
    "reevaluate_calculations"};

// The options for `migration.settings`: "-" and the tool's spelling of each key whose value
// is true, in the object's order. Throws quarn::Error "migration.settings.{key} is not an
// option of the migration tool" for a key that may not become one.
std::vector<std::string> settings_options(const nlohmann::ordered_json& settings);

// Throws quarn::Error as payload_object (payload_rules.h) unless migration.settings is an
// object of options that are each true or false ("migration.settings.{key} must be true or
// false") and make tool options; with `named_required`, also unless it holds each of
// kNamedMigrationSettings.
void check_migration_settings(const nlohmann::ordered_json& payload, bool named_required);

}  // namespace quarn::migration_protocol
