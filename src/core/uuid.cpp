/*
 * Turns 16 secure random bytes into the 36-character text form of a UUID.
 */
#include "core/uuid.h"

#include "core/secure_random.h"

namespace quarn {

std::string random_uuid_v4() {
  std::string bytes = secure_random_bytes(16);
  // Keeps the low four bits and fixes the high ones: 0xAB becomes 0x4B.
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    // Unsigned, since a negative char would shift to a negative index into kHex.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0f];
  }
  return text;
}

}  // namespace quarn
