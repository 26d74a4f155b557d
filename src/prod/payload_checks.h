// What the production handler accepts as a migration payload when a migration is created,
// what it stores of it, and how it reads the members it relies on. Only the handler writes
// the status, its text, the start time and the tool's record; the development server's
// admin password is never read on this side, so it is not kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json_members.h"

namespace quarn::prod {

// The longest time limit a migration may ask for: one year.
inline constexpr int64_t kLongestMaxDurationMinutes = 525'600;

// The options of migration.settings that every development handler sends, each true or
// false; the production side takes any other option as well.
inline constexpr std::string_view kNamedMigrationSettings[] = {
    "ignore_accounts", "ignore_fonts", "ignore_valuelists", "rebuild_indexes",
    "reevaluate_calculations"};

// Throws quarn::Error with the first reason `payload` cannot be stored: a member this side
// reads is missing ("The migration payload has no member {path}") or of the wrong kind
// ("{path} must be a text", "... must be true or false", "... must be an object"); a file
// name is not a plain name ending in ".fmp12"; prod.file.path is not an absolute folder
// without ".." once `file_type` is removed; migration.max_duration is not a whole number
// of minutes from 0 to kLongestMaxDurationMinutes.
void check_payload(const nlohmann::ordered_json& payload, std::string_view file_type);

// Throws quarn::Error "prod.file.path must not lie inside the handler's folder
// {quarn_home}" when the production folder (`file_type` removed, links followed) is
// `quarn_home` or inside it: the migrations, clones and other folders the privileged
// helper moves files in must never be taken for the production file's place.
void refuse_production_folder_inside(const nlohmann::ordered_json& payload,
                                     std::string_view file_type,
                                     const std::filesystem::path& quarn_home);

// `payload` without the members only the handler writes and without the development
// server's admin password.
nlohmann::ordered_json payload_to_store(const nlohmann::ordered_json& payload);

// The text at `path`. Throws quarn::Error as check_payload for a missing member or one that
// is not a text.
std::string payload_text(const nlohmann::ordered_json& payload, const MemberPath& path);

// migration.max_duration in minutes. Throws quarn::Error as check_payload. The one rule
// for the time limit: the development side reads it so too before it sends a migration.
int64_t max_duration_minutes(const nlohmann::ordered_json& payload);

// Throws quarn::Error as check_payload unless migration.settings is an object of options
// that are each true or false and make tool arguments; with `named_required`, also unless
// it holds each of kNamedMigrationSettings.
void check_migration_settings(const nlohmann::ordered_json& payload, bool named_required);

// The operating-system path of the production file: prod.file.path joined with
// prod.file.name, every occurrence of `file_type` removed. Throws quarn::Error as
// payload_text.
std::filesystem::path production_path(const nlohmann::ordered_json& payload,
                                      std::string_view file_type);

}  // namespace quarn::prod
