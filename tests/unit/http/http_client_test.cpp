/*
 * Checks the rules applied to URLs, method names and reply bodies around an HTTP call, without
 * sending any request. Values go through small functions one at a time, and the tests share no
 * state.
 */
#include "http/http_client.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "http/curl_http_client.h"

namespace quarn::http {
namespace {

TEST(HttpClientLogUrl, DropsQueriesAndMasksSessionTokens) {
  // The mask has a fixed length: abc123 and tok both become nine stars, so the log does not tell
  // how long a token is. A path that stops at sessions/ or auth has no token to hide and stays as
  // it is.
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/fmi/data/vLatest/databases/e/sessions/abc123",
       "https://h/fmi/data/vLatest/databases/e/sessions/*********"},
      {"https://h/fmi/data/vLatest/databases/e/sessions/",
       "https://h/fmi/data/vLatest/databases/e/sessions/"},
      {"https://h/x/script/S?script.param=c2VjcmV0", "https://h/x/script/S"},
      {"https://h/fmi/admin/api/v2/user/auth/tok",
       "https://h/fmi/admin/api/v2/user/auth/*********"},
      {"https://h/fmi/admin/api/v2/user/auth", "https://h/fmi/admin/api/v2/user/auth"},
      {"https://h/fmi/admin/api/v2/databases", "https://h/fmi/admin/api/v2/databases"},
      {"https://h/a#frag", "https://h/a"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(url_for_log(url), shown) << url;
}

TEST(HttpClientMethod, Names) {
  EXPECT_EQ(text_of(Method::kGet), "GET");
  EXPECT_EQ(text_of(Method::kPost), "POST");
  EXPECT_EQ(text_of(Method::kPut), "PUT");
  EXPECT_EQ(text_of(Method::kPatch), "PATCH");
  EXPECT_EQ(text_of(Method::kDelete), "DELETE");
}

TEST(HttpClientReply, JsonOrAnErrorWithoutTheBody) {
  EXPECT_EQ((HttpResponse{200, R"({"a":1})"}.json()), (nlohmann::ordered_json{{"a", 1}}));
  // The message is compared whole, so a reply body, here one with a token in it, cannot end up in
  // the error text.
  try {
    HttpResponse{200, "token=s3cret"}.json();
    FAIL() << "must fail";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Reply is not JSON");
  }
}

TEST(HttpClientAllowedUrl, HttpsAnywherePlainHttpOnlyOnLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"https://localhost/fmi/data/vLatest/databases", true},
      {"https://prod.example.com/quarn/api/v1/prod/info", true},
      {"http://127.0.0.1:8080/fmi/data", true},
      {"http://localhost:8080/x", true},
      {"http://[::1]:8080/x", true},
      {"http://prod.example.com/quarn", false},
      {"http://10.0.0.5/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(is_allowed_url(url), allowed) << url;
}

}  // namespace
}  // namespace quarn::http
