#include "update/colour_codes.h"

#include <cctype>

namespace quarn::update {
namespace {

constexpr char kEscape = '\x1b';

// The length of the colour sequence starting at `at`, or 0 when none starts there.
size_t colour_sequence_length(std::string_view text, size_t at) {
  if (text[at] != kEscape || at + 1 >= text.size() || text[at + 1] != '[') return 0;
  size_t end = at + 2;
  while (end < text.size() &&
         (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ';')) {
    ++end;
  }
  return end < text.size() && text[end] == 'm' ? end + 1 - at : 0;
}

}  // namespace

std::string without_colour_codes(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t sequence = colour_sequence_length(text, at);
    if (sequence > 0) {
      at += sequence;
    } else {
      clean += text[at++];
    }
  }
  return clean;
}

}  // namespace quarn::update
