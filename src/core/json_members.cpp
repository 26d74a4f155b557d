#include "core/json_members.h"

#include <algorithm>
#include <charconv>
#include <climits>

#include "core/control_characters.h"

namespace quarn {

using Json = nlohmann::ordered_json;

// Returns a pointer into `document`, so the document must outlive it. An empty path yields the
// document itself, and `missing_at` is written only on failure. For {"prod": {"file": 5}} and the
// path prod, file, name, the value 5 is no object, so `missing_at` becomes 2.
const Json* find_member(const Json& document, const MemberPath& path, size_t* missing_at) {
  const Json* current = &document;
  for (size_t index = 0; index < path.size(); ++index) {
    const auto found = current->is_object() ? current->find(path[index]) : current->end();
    if (!current->is_object() || found == current->end()) {
      if (missing_at) *missing_at = index;
      return nullptr;
    }
    current = &*found;
  }
  return current;
}

std::string dotted(const MemberPath& path) {
  std::string text;
  for (const std::string_view name : path) {
    if (!text.empty()) text += '.';
    text += name;
  }
  return text;
}

std::optional<int64_t> record_id_of(const Json& value) {
  // Tested first because is_number_integer() is also true for unsigned values. 9223372036854775808
  // is one past INT64_MAX and is refused before the cast could turn it negative.
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<int64_t>();
    if (number < 0) return std::nullopt;
    return number;
  }
  if (value.is_string()) return record_id_of_digits(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<int64_t> record_id_of_digits(std::string_view text) {
  // from_chars would accept a leading minus, so "-5" has to be refused here; "007" passes and
  // gives 7.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Json> engine_id_of(const Json& value) {
  if (value.is_number()) return value;
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty() || has_control_character(text)) return std::nullopt;
  return value;
}

}  // namespace quarn
