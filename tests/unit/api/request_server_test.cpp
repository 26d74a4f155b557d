#include "api/request_server.h"

#include <gtest/gtest.h>

#include "support/error_text.h"

namespace quarn::api {
namespace {

TEST(RequestServer, TheServerIsReadFromItsSection) {
  const RequestBody body = RequestBody::parse(R"({
    "server": {"url": "fms.example.com:443", "admin_username": "admin", "admin_password": "pw",
               "api_key": "k"},
    "dev": {"server": {"url": "localhost", "admin_account": "a", "admin_password": "p"}},
    "url": "localhost", "admin_username": "top", "admin_password": "tp"})");
  const fms::ServerFields remote = server_fields(body, {"server"});
  EXPECT_EQ(remote.url, "fms.example.com:443");
  EXPECT_EQ(remote.admin_username, "admin");
  EXPECT_EQ(remote.admin_password, "pw");
  EXPECT_EQ(remote.api_key, "k");
  const fms::ServerFields dev = server_fields(body, {"dev", "server"}, "admin_account");
  EXPECT_EQ(dev.admin_username, "a");
  EXPECT_EQ(dev.api_key, std::nullopt);
  EXPECT_EQ(server_fields(body, {}).admin_username, "top");
}

TEST(RequestServer, ARefusalNamesTheMember) {
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"server": {"admin_username": "a", "admin_password": "p"}})", "'url'"},
      {R"({"server": {"url": "h", "admin_password": "p"}})", "'admin_username'"},
      {R"({"server": {"url": "h", "admin_username": "a"}})", "'admin_password'"},
      {R"({"server": {"url": 7, "admin_username": "a", "admin_password": "p"}})",
       "server.url must be a text"},
      {R"({"server": {"url": "h/x?y", "admin_username": "a", "admin_password": "p"}})",
       "server.url must be a host name or address with an optional port (host[:port])"},
      {R"({"server": {"url": "u@h", "admin_username": "a", "admin_password": "p"}})",
       "server.url must be a host name or address with an optional port (host[:port])"},
      {R"({})", "'server'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::error_text([&] { server_fields(RequestBody::parse(c.body), {"server"}); }),
              c.error)
        << c.body;
  }
}

}  // namespace
}  // namespace quarn::api
