// Reading the configuration file info.json, and the JSON helpers every reader of
// configuration and peer replies shares.
//
// The handler keeps the file's member order (replies echo the file as written) and names
// what is wrong when the file cannot be used.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// The parsed file. Throws quarn::Error when it cannot be opened ("No such file or
// directory: '/opt/Quarn/info.json'") or is not JSON (the parser's description).
nlohmann::ordered_json read_info_file(const std::filesystem::path& file);

// The member `name` of `object`. Throws quarn::Error "'name'" when `object` is not an
// object or has no such member.
const nlohmann::ordered_json& required_member(const nlohmann::ordered_json& object,
                                              std::string_view name);

// The text at `name` of `object`, or nothing when the member is missing or not text.
std::optional<std::string> optional_text(const nlohmann::ordered_json& object,
                                         std::string_view name);

// A JSON value as it appears in a text: strings as they are, numbers as digits, true and
// false as "True" and "False", and an absent (null) value as "None".
std::string text_of(const nlohmann::ordered_json& value);

}  // namespace quarn
