/*
 * Hides secrets in two ways: by member name in parsed JSON, and by known value in free text. For
 * text that may echo a document, secret_member_values gathers the values and mask_known_secrets
 * then replaces them. Both ways rest on is_secret_member_name to decide which members count. The
 * functions work on copies, so the caller's document keeps its real values.
 */
#include "core/secret_mask.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/control_characters.h"
#include "core/text_case.h"

namespace quarn {
// The name is lowered before comparing, so entries in both lists must be lower case.
// "Engine_Auth_Key" matches through "_key", while "monkey" does not, as it lacks the underscore.
bool is_secret_member_name(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames = {"api_key", "auth_key", "password",
                                                             "token",   "secret",   "key"};
  static constexpr std::array<std::string_view, 5> kSuffixes = {"_key", "_password", "_pwd",
                                                                "_token", "_secret"};
  const std::string lowered = lower_case(name);
  const std::string_view view = lowered;
  return std::ranges::find(kNames, view) != kNames.end() ||
         std::ranges::any_of(kSuffixes,
                             [&](std::string_view suffix) { return view.ends_with(suffix); });
}

nlohmann::ordered_json mask_secret_members(const nlohmann::ordered_json& document) {
  if (document.is_array()) {
    nlohmann::ordered_json masked = nlohmann::ordered_json::array();
    for (const auto& element : document) masked.push_back(mask_secret_members(element));
    return masked;
  }
  // A bare value has no member name to judge it by, so it is returned as it is.
  if (!document.is_object()) return document;
  nlohmann::ordered_json masked = nlohmann::ordered_json::object();
  for (const auto& [name, value] : document.items()) {
    const bool hide = is_secret_member_name(name) && !value.is_null();
    // A hidden value is replaced whole, whether it is a number, an array or an object, without
    // descending into it.
    masked[name] = hide ? nlohmann::ordered_json(kMask) : mask_secret_members(value);
  }
  return masked;
}

std::string mask_secret_values(std::string text,
                               std::initializer_list<std::optional<std::string>> secrets) {
  std::vector<std::string> known;
  for (const std::optional<std::string>& secret : secrets) {
    if (secret) known.push_back(*secret);
  }
  return mask_known_secrets(std::move(text), known);
}

namespace {

// `secret` must not be empty, since an empty text is found at every position. The search resumes
// after the inserted mask: with the secret "*", continuing at the same place would find the mask's
// own stars and never end.
void mask_every(std::string& text, std::string_view secret) {
  for (size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kMask.size())) {
    text.replace(at, secret.size(), kMask);
  }
}

// How `secret` reads inside a JSON string: a reply or request quoted as JSON escapes quotes,
// backslashes and control characters.
std::string json_escaped(const std::string& secret) {
  const std::string quoted = nlohmann::ordered_json(secret).dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // Drops the quotes dump() puts around the text: pa"ss is dumped as 8 characters, and the middle
  // 6, pa\"ss, are kept.
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::string mask_known_secrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    if (const std::string escaped = json_escaped(secret); escaped != secret) {
      mask_every(text, escaped);
    }
    mask_every(text, secret);
  }
  return text;
}

std::vector<std::string> secret_member_values(const nlohmann::ordered_json& document) {
  std::vector<std::string> found;
  if (!document.is_structured()) return found;
  for (const auto& [name, value] : document.items()) {
    // items() also walks arrays, giving the index as the name, so the object test limits the name
    // check to real members.
    if (document.is_object() && is_secret_member_name(name) && value.is_string()) {
      if (!value.get<std::string>().empty()) found.push_back(value.get<std::string>());
      continue;
    }
    for (std::string& inner : secret_member_values(value)) found.push_back(std::move(inner));
  }
  return found;
}

std::string masked_console_text(const nlohmann::ordered_json& document) {
  // Masking comes before dump() because it needs the member names. dump() escapes control
  // characters below 0x20 inside strings but leaves 0x7F as it is, and the replace handler keeps
  // invalid UTF-8 from throwing.
  return escape_control_characters(mask_secret_members(document).dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace quarn
