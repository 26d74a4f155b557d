/*
 * Wraps response bodies in the two JSON envelopes of the simulated interfaces and converts Base64
 * both ways. Both conversions pass their input through a bit buffer and share one alphabet, in
 * which a character's position is its six-bit value.
 */
#include "api_reply.h"

#include <optional>

namespace quarn::sim {

ApiReply data_ok(Json response) {
  return {200,
          {{"response", std::move(response)}, {"messages", {{{"code", "0"}, {"message", "OK"}}}}}};
}

ApiReply data_error(int status, const std::string& code, const std::string& message) {
  return {status,
          {{"response", Json::object()}, {"messages", {{{"code", code}, {"message", message}}}}}};
}

ApiReply admin_ok(Json response) {
  return {200,
          {{"response", std::move(response)}, {"messages", {{{"code", "0"}, {"text", "OK"}}}}}};
}

ApiReply admin_error(int status, const std::string& code, const std::string& text) {
  return {status, {{"response", Json::object()}, {"messages", {{{"code", code}, {"text", text}}}}}};
}

namespace {
constexpr const char* kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::optional<std::string> base64_decode(const std::string& text) {
  std::string out;
  unsigned int buffer = 0;
  int bits = 0;
  size_t padding = 0;
  for (char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    // Padding may stand only at the end.
    if (padding) return std::nullopt;
    const char* at = std::char_traits<char>::find(kAlphabet, 64, c);
    if (!at) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned int>(at - kAlphabet);
    bits += 6;
    // Each full eight bits give a byte. For "TW", 19 and 22 make 1238 in 12 bits; shifted right by
    // 4 that is 77, "M", and 4 bits wait for the next character.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  if (padding > 2 || (text.size() % 4) != 0) return std::nullopt;
  return out;
}

std::string base64_encode(const std::string& bytes) {
  std::string out;
  unsigned int buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 63];
    }
  }
  // Left-over bits are filled up with zeros on the right: "M" leaves 2 bits, which are shifted by
  // 4, and the result is "TQ==".
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

}  // namespace quarn::sim
