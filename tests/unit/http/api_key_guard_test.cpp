#include "http/api_key_guard.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quarn::http {
namespace {

TEST(ApiKeyGuard, LetsOnlyTheExactKeyThrough) {
  const Guard guard = authenticated("S3cret-Key");
  struct Case {
    std::optional<std::pair<std::string, std::string>> header;
    bool passes;
  };
  const Case cases[] = {
      {std::pair{"X-API-KEY", "S3cret-Key"}, true},
      {std::pair{"x-api-key", "S3cret-Key"}, true},  // header names ignore case
      {std::pair{"X-Api-Key", "S3cret-Key"}, true},
      {std::pair{"X-API-KEY", "s3cret-key"}, false},  // values do not
      {std::pair{"X-API-KEY", "S3cret-Key "}, false},
      {std::pair{"X-API-KEY", "S3cret-Ke"}, false},
      {std::pair{"X-API-KEY", ""}, false},
      {std::pair{"API-KEY", "S3cret-Key"}, false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    httplib::Request request;
    if (c.header) request.set_header(c.header->first, c.header->second);
    httplib::Response response;
    EXPECT_EQ(guard(request, {}, response), c.passes) << (c.header ? c.header->second : "none");
    if (!c.passes) {
      EXPECT_EQ(response.status, 401);
      EXPECT_EQ(nlohmann::json::parse(response.body),
                nlohmann::json({{"message", "Unauthorized"}}));
    }
  }
}

TEST(ApiKeyGuard, ComparesWholeKeys) {
  EXPECT_TRUE(api_key_matches("", ""));
  EXPECT_TRUE(api_key_matches(std::string(1000, 'k'), std::string(1000, 'k')));
  EXPECT_FALSE(api_key_matches(std::string(1000, 'k'), std::string(999, 'k') + "K"));
  EXPECT_FALSE(api_key_matches(std::string("a\0b", 3), "a"));
}

}  // namespace
}  // namespace quarn::http
