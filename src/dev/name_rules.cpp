/*
 * Refuses request names and folders that could lead a file path elsewhere, and builds derived file
 * names. The checks return silently or end in refuse, which throws with the value made printable
 * by shown. The two builders at the end only join text and check nothing themselves.
 */
#include "dev/name_rules.h"

#include <algorithm>

#include "core/errors.h"
#include "core/fmp12_name.h"

namespace quarn::dev {
namespace {

bool is_control(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would pass as below 0x20. The cast
  // keeps the bytes of UTF-8 letters out of the control range.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

bool has_control(std::string_view text) { return std::ranges::any_of(text, is_control); }

// The value as the refusal shows it: a control character as "\xNN", so that the text
// stays one readable line (and a NUL does not end it).
std::string shown(std::string_view value) {
  std::string text;
  for (const char c : value) {
    if (!is_control(c)) {
      text += c;
      continue;
    }
    constexpr std::string_view kDigits = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    // The high four bits give the first digit and the low four the second: a tab, 0x09, becomes
    // \x09.
    text += "\\x";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

[[noreturn]] void refuse(std::string_view what, std::string_view value) {
  throw Error("Invalid " + std::string(what) + ": '" + shown(value) + "'");
}

}  // namespace

void check_plain_name(std::string_view what, std::string_view name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string_view::npos || has_control(name)) {
    refuse(what, name);
  }
}

void check_file_name(std::string_view what, std::string_view name) {
  check_plain_name(what, name);
  if (without_fmp12(name).empty()) refuse(what, name);
}

void check_folder(std::string_view what, std::string_view folder) {
  if (folder.empty() || has_control(folder)) refuse(what, folder);
  size_t start = 0;
  while (start <= folder.size()) {
    // Without a further separator the component runs to the end of the text, and start then passes
    // size() and ends the loop. For "a/../b" the components are "a" at 0 to 1 and ".." at 2 to 4,
    // which is refused; "a..b" is a single component and passes.
    const size_t end = std::min(folder.find_first_of("/\\", start), folder.size());
    if (folder.substr(start, end - start) == "..") refuse(what, folder);
    start = end + 1;
  }
}

std::string branched_file_name(std::string_view module_name, std::string_view branch_name) {
  return std::string(without_fmp12(module_name)) + "_" + std::string(branch_name) +
         std::string(kFmp12Extension);
}

std::string clone_file_name(std::string_view file_name) {
  return std::string(without_fmp12(file_name)) + "_clone" + std::string(kFmp12Extension);
}

}  // namespace quarn::dev
