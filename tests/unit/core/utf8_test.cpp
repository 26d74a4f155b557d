/*
 * Passes valid and broken byte sequences through the UTF-8 repair and compares the resulting
 * bytes.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(Utf8, KeepsValidTextAndReplacesEachInvalidByte) {
  // U+FFFD, the replacement character, in its three UTF-8 bytes.
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string input;
    std::string expected;
  };
  // Replacement goes byte by byte: the surrogate ED A0 80 becomes three replacement characters,
  // not one. The last row's length of 10 keeps its NUL, which is valid text and stays.
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x98\x80", "K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xFF\xFE", replacement + replacement},
      {"a\xC3", "a" + replacement},                               // cut-off sequence
      {"\xC0\xAF", replacement + replacement},                    // overlong "/"
      {"\xED\xA0\x80", replacement + replacement + replacement},  // surrogate
      {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // > U+10FFFF
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.input), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace quarn
