/*
 * Turns arbitrary bytes into plain ASCII text, Base64 through OpenSSL and percent-encoding byte by
 * byte.
 */
#include "core/encoding.h"

#include <openssl/evp.h>

#include <cctype>
#include <vector>

namespace quarn {

std::string base64_encode(std::string_view text) {
  // Four characters per started group of 3 bytes, plus the NUL that EVP_EncodeBlock appends: 4
  // bytes need 8 + 1.
  std::vector<unsigned char> encoded(4 * ((text.size() + 2) / 3) + 1);
  const int length =
      EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  return {reinterpret_cast<const char*>(encoded.data()), static_cast<size_t>(length)};
}

std::string percent_encode_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // Unsigned, because a negative char would break both isalnum and the kHex index.
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

}  // namespace quarn
