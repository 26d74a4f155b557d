#include "data_api/find_request.h"

#include <gtest/gtest.h>

namespace quarn::data_api {
namespace {

// A name is found as it is written: every character a find request reads as an operator
// is escaped, and the request matches the whole field.
TEST(ExactFindRequest, EscapesEveryOperator) {
  const std::pair<std::string, std::string> cases[] = {
      {"Sales Data", "==Sales Data"},
      {"Q1 *@ Sales.fmp12", "==Q1 \\*\\@ Sales\\.fmp12"},
      {R"(a\b"c#d!e~f<g>h=i?j/k)", R"(==a\\b\"c\#d\!e\~f\<g\>h\=i\?j\/k)"},
      {"x\u2264y\u2026", "==x\\\u2264y\\\u2026"},
      {"", "=="},
  };
  for (const auto& [name, request] : cases) EXPECT_EQ(exact_find_request(name), request) << name;
}

}  // namespace
}  // namespace quarn::data_api
