/*
 * Hands the word to from_chars and accepts the value only when parsing used up every character.
 */
#include "core/whole_number.h"

#include <charconv>

namespace quarn {

std::optional<long> whole_number(std::string_view word) {
  // from_chars refuses a leading plus, so "+5" loses it; "+-5" keeps it and is refused.
  if (word.starts_with('+') && !word.starts_with("+-")) word.remove_prefix(1);
  long value = 0;
  const char* end = word.data() + word.size();
  const auto [stop, error] = std::from_chars(word.data(), end, value);
  if (word.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace quarn
