/*
 * Turns manifest text into checked fields and then decides whether those fields suit the running
 * handler. Parsing takes two passes: the line structure is checked first and yields one view per
 * key, then each value is checked against its own form and copied into the result. The first
 * problem found ends the work with its reason. The parser and the version comparison share one
 * number reader, so a version that parses can also be compared.
 */
#include "update/manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace quarn::update {
namespace {

using std::chrono::system_clock;

// This is the order of the lines and also the index of each value in parse_manifest: 0 is name, 4
// is expires. A change here must be matched by the indices there.
constexpr std::array<std::string_view, 5> kKeys = {"name", "os", "version", "sha256", "expires"};
constexpr size_t kSha256HexDigits = 64;

// Keeps empty parts, so callers can refuse them: "1..2" gives "1", "" and "2", and an empty text
// gives one empty part. The parts are views into `text` and must not outlive what it points to.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool is_printable_word(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isgraph(static_cast<unsigned char>(c)) != 0;
  });
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == kSha256HexDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
         });
}

// The number of `width` decimal digits at `at` in `text`, or nothing.
std::optional<int> digits_at(std::string_view text, size_t at, size_t width) {
  int value = 0;
  const char* first = text.data() + at;
  const char* last = first + width;
  // from_chars alone would accept "-1" or stop early at "1x", so each character is checked first.
  // The caller must make sure that `at` + `width` lies within the text; parse_utc does so with its
  // length check.
  if (!std::all_of(first, last, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  std::from_chars(first, last, value);
  return value;
}

// "YYYY-MM-DDTHH:MM:SSZ", a real date and time of day, or nothing.
std::optional<system_clock::time_point> parse_utc(std::string_view text) {
  constexpr std::string_view kShape = "0000-00-00T00:00:00Z";
  if (text.size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    // A '0' in the shape stands for a digit, which digits_at checks later; the other characters
    // must match exactly.
    if (kShape[i] != '0' && text[i] != kShape[i]) return std::nullopt;
  }
  const auto year = digits_at(text, 0, 4), month = digits_at(text, 5, 2),
             day = digits_at(text, 8, 2), hour = digits_at(text, 11, 2),
             minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // ok() knows the month lengths, so 2027-02-29 is refused while 2028-02-29 passes. A leap second
  // written as :60 is refused.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return std::chrono::sys_days{date} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
         std::chrono::seconds{*second};
}

// The numbers of a dotted version, or nothing when it is not one.
std::optional<std::vector<unsigned long>> version_numbers(std::string_view version) {
  std::vector<unsigned long> numbers;
  for (const std::string_view part : split(version, '.')) {
    unsigned long number = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    // The whole part must be used up: "2a" stops before its end, an empty part has no number, and
    // a number too large for unsigned long reports an error.
    if (part.empty() || error != std::errc() || end != part.data() + part.size()) {
      return std::nullopt;
    }
    numbers.push_back(number);
  }
  return numbers;
}

ParsedManifest refused(std::string reason) { return {std::nullopt, std::move(reason)}; }

// The values of the manifest's lines after its format line, in kKeys' order; or why the
// text is not the format line and one "key=value" line for each key, in that order.
std::optional<std::string> manifest_values(std::string_view text,
                                           std::array<std::string_view, kKeys.size()>& values) {
  // This also refuses an empty text, which keeps size() - 1 below from wrapping around.
  if (!text.ends_with('\n')) return "it does not end with a line end";
  // If the last line end stayed, split would add an empty seventh line to a well-formed manifest.
  const std::vector<std::string_view> lines = split(text.substr(0, text.size() - 1), '\n');
  if (lines.size() != kKeys.size() + 1) {
    return "it has " + std::to_string(lines.size()) + " lines, not " +
           std::to_string(kKeys.size() + 1);
  }
  if (lines[0] != kManifestFormatLine) {
    return "its first line is not \"" + std::string(kManifestFormatLine) + "\"";
  }
  for (size_t i = 0; i < kKeys.size(); ++i) {
    const std::string prefix = std::string(kKeys[i]) + "=";
    if (!lines[i + 1].starts_with(prefix)) {
      return "line " + std::to_string(i + 2) + " is not " + prefix + "...";
    }
    values[i] = lines[i + 1].substr(prefix.size());
  }
  return std::nullopt;
}

}  // namespace

ParsedManifest parse_manifest(std::string_view text) {
  std::array<std::string_view, kKeys.size()> values;
  if (std::optional<std::string> refusal = manifest_values(text, values)) {
    return refused(std::move(*refusal));
  }
  InstallerManifest manifest;
  if (!is_printable_word(values[0])) return refused("its name is not a file name");
  manifest.name = values[0];
  // Two blanks in a row or an empty value give an empty word, which is refused, so a parsed
  // manifest names at least one system.
  for (const std::string_view os_type : split(values[1], ' ')) {
    if (!is_printable_word(os_type)) return refused("its os is not OS_TYPE words");
    manifest.os_types.emplace_back(os_type);
  }
  if (!version_numbers(values[2])) return refused("its version is not numbers joined by \".\"");
  manifest.version = values[2];
  if (!is_sha256_hex(values[3])) return refused("its sha256 is not 64 lowercase hex digits");
  manifest.sha256 = values[3];
  const std::optional<system_clock::time_point> expires = parse_utc(values[4]);
  if (!expires) return refused("its expires is not a time as 2027-02-01T00:00:00Z");
  manifest.expires = *expires;
  return {std::move(manifest), {}};
}

std::optional<std::string> manifest_refusal(const InstallerManifest& manifest,
                                            const ManifestExpectation& expected) {
  if (manifest.name != expected.name) {
    return "is for " + manifest.name + ", not " + expected.name;
  }
  if (std::find(manifest.os_types.begin(), manifest.os_types.end(), expected.os_type) ==
      manifest.os_types.end()) {
    return "is not for " + expected.os_type;
  }
  // The version of a parsed manifest is already known to be readable, so for such a manifest an
  // empty result means that the running version is not.
  const std::optional<int> order = compare_versions(manifest.version, expected.running_version);
  if (!order) return "cannot be compared with the running version " + expected.running_version;
  if (*order < 0) {
    return "is of version " + manifest.version + ", older than the running " +
           expected.running_version;
  }
  if (expected.now >= manifest.expires) return "expired at " + utc_text(manifest.expires);
  return std::nullopt;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  std::optional<std::vector<unsigned long>> left = version_numbers(a);
  std::optional<std::vector<unsigned long>> right = version_numbers(b);
  if (!left || !right) return std::nullopt;
  // Zeros make both lists equally long: "1.2" against "1.2.1" becomes {1,2,0} and {1,2,1}, which
  // gives -1. Numbers are compared, not text, so 1.10 is newer than 1.9.
  const size_t length = std::max(left->size(), right->size());
  left->resize(length, 0);
  right->resize(length, 0);
  if (*left == *right) return 0;
  return *left < *right ? -1 : 1;
}

std::string utc_text(std::chrono::system_clock::time_point moment) {
  // floor rounds towards the past, so even a moment before 1970 gets a time of day from 00:00:00
  // to 23:59:59.
  const auto day = std::chrono::floor<std::chrono::days>(moment);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(moment - day)};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

}  // namespace quarn::update
