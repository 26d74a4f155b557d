/*
 * Finds control characters with two tests, one for single bytes and one for the two-byte UTF-8
 * form, and rewrites them as escapes. Both public functions share these tests, so text in which
 * none is found comes back from escaping unchanged.
 */
#include "core/control_characters.h"

#include <cstdio>

namespace quarn {
namespace {

constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kC1Lead = 0xC2;  // U+0080..U+00BF in UTF-8: 0xC2 then 0x80..0xBF
constexpr unsigned char kC1First = 0x80;
constexpr unsigned char kC1Last = 0x9F;

bool is_c0(unsigned char byte) { return byte < 0x20 || byte == kDelete; }

// True when a C1 control starts at `at`.
bool is_c1_at(std::string_view text, size_t at) {
  // The lead byte alone decides nothing: 0xC2 0xA9 is a printable sign, and a lead that ends the
  // text has no second byte to read.
  if (at + 1 >= text.size() || static_cast<unsigned char>(text[at]) != kC1Lead) return false;
  const auto next = static_cast<unsigned char>(text[at + 1]);
  return next >= kC1First && next <= kC1Last;
}

std::string c0_escape(unsigned char byte) {
  switch (byte) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default: {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      return escape;
    }
  }
}

std::string c1_escape(unsigned char second_byte) {
  char escape[7];
  std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(second_byte));
  return escape;
}

}  // namespace

bool has_control_character(std::string_view text) {
  for (size_t at = 0; at < text.size(); ++at) {
    if (is_c0(static_cast<unsigned char>(text[at])) || is_c1_at(text, at)) return true;
  }
  return false;
}

std::string escape_control_characters(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (is_c0(byte)) {
      escaped += c0_escape(byte);
    } else if (is_c1_at(text, at)) {
      // The increment also consumes the second byte, which would otherwise be copied raw on the
      // next turn.
      escaped += c1_escape(static_cast<unsigned char>(text[++at]));
    } else {
      escaped += text[at];
    }
  }
  return escaped;
}

}  // namespace quarn
