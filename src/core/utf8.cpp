/*
 * Scans bytes from left to right, copying each valid UTF-8 sequence and substituting a replacement
 * character for each byte that starts none. The validity check decodes the code point, because the
 * bit patterns alone do not rule out overlong forms or surrogates.
 */
#include "core/utf8.h"

#include <cstdint>

namespace quarn {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence starting at `at`, or 0 when it is not valid
// (overlong forms, surrogates and values past U+10FFFF are invalid).
size_t valid_sequence_length(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t code = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this also keeps the loop below within
  // bounds.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (!is_continuation(byte)) return 0;
    // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0xC0 | 0x29 = 0xE9.
    code = (code << 6) | (byte & 0x3F);
  }
  // Indexed by length: C0 80 decodes to 0, below the 0x80 a two-byte form must reach, so it is
  // refused.
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  return length;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t length = valid_sequence_length(bytes, at);
    if (length == 0) {
      text.append(kReplacement);
      // Skips one byte only, so a valid character after a broken lead byte survives: E2 41 becomes
      // U+FFFD and "A".
      ++at;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

}  // namespace quarn
