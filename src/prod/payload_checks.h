// What the production handler accepts as a migration payload when a migration is created,
// what it stores of it, and how it reads the members it relies on. Only the handler writes
// the status, its text, the start time and the tool's record; the development server's
// admin password is never read on this side, so it is not kept.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json_members.h"

namespace quarn::prod {

// Throws quarn::Error with the first reason `payload` cannot be stored: a member this side
// reads is missing ("The migration payload has no member {path}") or of the wrong kind
// ("{path} must be a text", "... must be true or false", "... must be an object"); a file
// name is not a plain name ending in ".fmp12"; prod.file.path is not an absolute folder
// without ".." once `file_type` is removed; migration.max_duration is not a whole number
// of minutes from 0 to migration_protocol::kLongestMaxDurationMinutes. The rules both roles
// share are in migration_protocol/payload_rules.h and migration_settings.h.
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

// The operating-system path of the production file: prod.file.path joined with
// prod.file.name, every occurrence of `file_type` removed. Throws quarn::Error as
// migration_protocol::payload_text.
std::filesystem::path production_path(const nlohmann::ordered_json& payload,
                                      std::string_view file_type);

}  // namespace quarn::prod
