/*
 * Splits the text at its first colon, then checks the name label by label and the port digit by
 * digit. Everything must match in full, so a scheme, slash, space or "@" is refused.
 */
#include "core/host_name.h"

#include <algorithm>
#include <cctype>

namespace quarn {
namespace {

constexpr size_t kMaxLabel = 63;
constexpr size_t kMaxName = 253;
constexpr long kMaxPort = 65535;

bool is_label(std::string_view label) {
  const auto letter_or_digit = [](unsigned char c) { return std::isalnum(c) != 0; };
  // The empty test comes first because front() and back() need a character.
  return !label.empty() && label.size() <= kMaxLabel && letter_or_digit(label.front()) &&
         letter_or_digit(label.back()) &&
         std::all_of(label.begin(), label.end(),
                     [&](unsigned char c) { return letter_or_digit(c) || c == '-'; });
}

bool is_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  for (size_t start = 0;;) {
    const size_t dot = name.find('.', start);
    // A leading, doubled or trailing dot yields an empty label, so "a..b" and "a." are refused.
    if (!is_label(name.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool is_port(std::string_view port) {
  // Five digits keep value at 99999 or less, so it cannot overflow; "00080" passes as 80.
  if (port.empty() || port.size() > 5) return false;
  long value = 0;
  for (const unsigned char c : port) {
    if (!std::isdigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= kMaxPort;
}

}  // namespace

bool is_host_and_port(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return is_name(text);
  // With a second colon, as in "a:1:2", the port text is "1:2" and fails the digit test.
  return is_name(text.substr(0, colon)) && is_port(text.substr(colon + 1));
}

}  // namespace quarn
