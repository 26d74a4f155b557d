#include "core/request_json.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"

namespace quarn {
namespace {

enum class Outcome { kValue, kNotJson, kTooDeep };

Outcome outcome_of(const std::string& text) {
  try {
    parse_request_json(text);
    return Outcome::kValue;
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kInvalidInput) << e.what();
    return std::string_view(e.what()).starts_with("nested deeper than ") ? Outcome::kTooDeep
                                                                         : Outcome::kNotJson;
  }
}

std::string nested_lists(int depth, std::string_view inside) {
  return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

// Text that is not JSON and text nested too deeply are both input that cannot be read, each
// told in its own words. A number past a double's range is not JSON to the reader either, though
// the parser reports it as out of range rather than as a syntax error.
TEST(RequestJson, EachTextIsAValueNotJsonOrTooDeep) {
  const std::pair<std::string, Outcome> cases[] = {
      {R"({"a":[1,2.5,"x",null]})", Outcome::kValue},
      {"{", Outcome::kNotJson},
      {"", Outcome::kNotJson},
      {"1e999", Outcome::kNotJson},
      {R"({"max_duration":-1e999})", Outcome::kNotJson},
      {"88e888", Outcome::kNotJson},
      {nested_lists(kMaxRequestJsonDepth, ""), Outcome::kValue},
      {nested_lists(kMaxRequestJsonDepth - 1, "1"), Outcome::kValue},
      {nested_lists(kMaxRequestJsonDepth, "1"), Outcome::kTooDeep},
      {nested_lists(kMaxRequestJsonDepth + 1, ""), Outcome::kTooDeep},
      {nested_lists(kMaxRequestJsonDepth + 1, "1e999"), Outcome::kTooDeep},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(outcome_of(text), expected) << text.substr(0, 80);
  }
}

}  // namespace
}  // namespace quarn
