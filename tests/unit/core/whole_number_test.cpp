/*
 * Reads words as whole numbers and expects no value unless the entire word is digits with at most
 * one sign.
 */
#include "core/whole_number.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(WholeNumber, OnlyAWholeWordOfDigitsIsANumber) {
  // The last row has more digits than a long can hold and gives no value rather than a clamped
  // one.
  const std::pair<std::string_view, std::optional<long>> cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-3", -3},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"12a", std::nullopt},
      {"a12", std::nullopt},
      {" 1", std::nullopt},
      {"1.5", std::nullopt},
      {"++1", std::nullopt},
      {"+-3", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& [word, expected] : cases) {
    EXPECT_EQ(whole_number(word), expected) << "'" << word << "'";
  }
}

}  // namespace
}  // namespace quarn
