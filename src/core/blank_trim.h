// Blanks around text that outside programs and peers write: spaces, tabs and line ends.
#pragma once

#include <string_view>

namespace quarn {

inline constexpr std::string_view kBlanks = " \t\r\n\v\f";

// `text` without the blanks at both ends.
constexpr std::string_view trim_blanks(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace quarn
