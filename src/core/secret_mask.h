// The one place that decides how a secret looks when it is shown: passwords, encryption
// keys, API keys and tokens become "*********" in every log line, console line, activity
// line and reply.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

inline constexpr std::string_view kMask = "*********";

// True for member names that hold secrets: "api_key", "auth_key", "password", "token",
// "secret", "key" and names ending in "_key", "_password", "_pwd", "_token" or "_secret".
bool is_secret_member_name(std::string_view name);

// A copy of `document` in which the value of every member with a secret name, at any
// depth, is replaced by the mask (null values stay null: there is nothing to hide).
nlohmann::ordered_json mask_secret_members(const nlohmann::ordered_json& document);

// `text` with every occurrence of each known secret value replaced by the mask: for lines
// that quote what a peer or program said, which may echo a password or key back. Absent
// and empty secrets are skipped.
std::string mask_secret_values(std::string text,
                               std::initializer_list<std::optional<std::string>> secrets);

// As above, for a list of secrets gathered at run time.
std::string mask_known_secrets(std::string text, const std::vector<std::string>& secrets);

// The non-empty text values of every member of `document` with a secret name, at any
// depth: what a line quoting a peer must not show when the document was sent to it.
std::vector<std::string> secret_member_values(const nlohmann::ordered_json& document);

// `document` as one console line: secrets masked as mask_secret_members does, control
// characters escaped, text that is not UTF-8 replaced. Never fails.
std::string masked_console_text(const nlohmann::ordered_json& document);

}  // namespace quarn
