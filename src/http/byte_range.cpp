/*
 * Turns a Range header into a whole, partial or unsatisfiable answer for a file's size, and writes
 * the matching headers. `content_range` words the result of `answer_range`; `range_from` serves
 * the asking side.
 */
#include "http/byte_range.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace quarn::http {
namespace {

constexpr std::string_view kUnit = "bytes=";

// A run of decimal digits that fits 64 bits; nullopt for anything else (also empty).
std::optional<uint64_t> position(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Parsing stops at the first non-digit, so the end check refuses "12x"; a value past 64 bits
  // sets `error`.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

RangeAnswer whole() { return {}; }
RangeAnswer unsatisfiable() { return {RangeAnswer::Kind::kUnsatisfiable, {}}; }
RangeAnswer part(uint64_t first, uint64_t last) {
  // Both ends are inclusive, hence the + 1: 0 to 99 is 100 bytes.
  return {RangeAnswer::Kind::kPart, {first, last - first + 1}};
}

}  // namespace

RangeAnswer answer_range(std::optional<std::string_view> header, uint64_t size) {
  if (!header || !header->starts_with(kUnit)) return whole();
  const std::string_view spec = header->substr(kUnit.size());
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return whole();
  const std::string_view first_text = spec.substr(0, dash);
  const std::string_view last_text = spec.substr(dash + 1);

  if (first_text.empty()) {  // the last N bytes
    const std::optional<uint64_t> suffix = position(last_text);
    if (!suffix) return whole();
    if (*suffix == 0 || size == 0) return unsatisfiable();
    // Of 1000 bytes, "-200" gives 800 to 999; "-5000" is cut to 1000 and gives 0 to 999.
    return part(size - std::min(*suffix, size), size - 1);
  }
  const std::optional<uint64_t> first = position(first_text);
  if (!first) return whole();
  // An open end such as "500-" counts as the largest number until the last line cuts it to the
  // file's end.
  std::optional<uint64_t> last = std::numeric_limits<uint64_t>::max();
  if (!last_text.empty()) last = position(last_text);
  if (!last || *last < *first) return whole();
  // Also catches an empty file, for which `size - 1` below would wrap.
  if (*first >= size) return unsatisfiable();
  return part(*first, std::min(*last, size - 1));
}

std::string content_range(const RangeAnswer& answer, uint64_t size) {
  if (answer.kind != RangeAnswer::Kind::kPart) return "bytes */" + std::to_string(size);
  const ByteRange& range = answer.part;
  return "bytes " + std::to_string(range.first) + "-" +
         std::to_string(range.first + range.length - 1) + "/" + std::to_string(size);
}

std::string range_from(uint64_t first, uint64_t length) {
  // `length` must be at least 1, or the last position falls before the first.
  return std::string(kUnit) + std::to_string(first) + "-" + std::to_string(first + length - 1);
}

}  // namespace quarn::http
