// Which Content-Type values the JSON guard takes as JSON.
#include "http/content_type_guard.h"

#include <gtest/gtest.h>

namespace quarn::http {
namespace {

TEST(JsonContentType, MediaTypeDecidesParametersAndLetterCaseDoNot) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"application/json", true},
      {"Application/JSON", true},
      {"application/json; charset=utf-8", true},
      {"application/json ;charset=utf-8", true},
      {"", false},
      {"text/plain", false},
      {"application/jsonx", false},
      {"application/json-patch+json", false},
      {"multipart/form-data; boundary=application/json", false},
  };
  for (const auto& [value, json] : cases) {
    EXPECT_EQ(is_json_content_type(value), json) << value;
  }
}

}  // namespace
}  // namespace quarn::http
