/*
 * Checks base64 and the percent-encoding of one URL path segment against fixed pairs of input and
 * result.
 */
#include "core/encoding.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(Encoding, Base64) {
  // One byte left over gives two characters and ==, two give three and =.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"account:password", "YWMwx0UnbMboYAPkk72sLT=="},
      {"#1#https://prod.example#t\xC3\xB6ken", "IzEjaHR0cHM6Ly9wcm9kLmV4YW1wbGUjdMO2a2Vu"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(base64_encode(text), expected) << text;
}

TEST(Encoding, PercentEncodingKeepsOneSegment) {
  // Encoding goes byte by byte, so the two UTF-8 bytes C3 B6 become %C3%B6; a slash becomes %2F
  // and cannot start a new segment.
  const std::pair<std::string, std::string> cases[] = {
      {"Sales", "Sales"},         {"My Sales", "My%20Sales"},       {"a/b", "a%2Fb"},
      {"../x", "..%2Fx"},         {"Run?x=1#y", "Run%3Fx%3D1%23y"}, {"K\xC3\xB6ln", "K%C3%B6ln"},
      {"a-b_c.d~e", "a-b_c.d~e"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(percent_encode_segment(text), expected) << text;
}

}  // namespace
}  // namespace quarn
