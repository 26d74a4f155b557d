/*
 * Checks that control characters are found and made visible as escapes, while other text, cut
 * UTF-8 included, comes back unchanged.
 */
#include "core/control_characters.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(ControlCharacters, EachControlIsEscapedAndEverythingElseKept) {
  const struct {
    std::string text;
    bool has_control;
    std::string escaped;
  } cases[] = {
      {"Invoices.fmp12", false, "Invoices.fmp12"},
      {"", false, ""},
      {"a\nERROR: forged", true, "a\\nERROR: forged"},
      {"a\r\tb", true, "a\\r\\tb"},
      {std::string("nul\0end", 7), true, "nul\\x00end"},
      {"\x1b[31mred", true, "\\x1b[31mred"},
      {"del\x7f", true, "del\\x7f"},
      {"c1 \xc2\x9b"
       "2J",
       true, "c1 \\u009b2J"},
      {"next line \xc2\x85", true, "next line \\u0085"},
      {"Café Zoë 🎉", false, "Café Zoë 🎉"},
      {"\xc2\xa0nbsp", false, "\xc2\xa0nbsp"},  // U+00A0 is no control
      {"C:\\Files\\a", false, "C:\\Files\\a"},  // backslashes stay readable
      {"cut \xc2", false, "cut \xc2"},          // a lone lead byte is no control
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_control_characters(c.text), c.escaped) << c.escaped;
    EXPECT_EQ(has_control_character(c.text), c.has_control) << c.escaped;
  }
}

}  // namespace
}  // namespace quarn
