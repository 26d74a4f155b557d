#include "core/secret_mask.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(SecretMask, RecognisesSecretMemberNames) {
  for (const char* name : {"api_key", "auth_key", "password", "Password", "token", "secret", "key",
                           "ear_key", "src_pwd", "access_token", "client_secret", "API_KEY"}) {
    EXPECT_TRUE(is_secret_member_name(name)) << name;
  }
  for (const char* name : {"type", "version", "keys", "monkey", "handler", "keyboard", ""}) {
    EXPECT_FALSE(is_secret_member_name(name)) << name;
  }
}

TEST(SecretMask, MasksSecretsAtAnyDepthAndKeepsEverythingElseInOrder) {
  const auto document = nlohmann::ordered_json::parse(R"({
    "zeta": 1,
    "quarn": {"handler": {"type": "prod", "api_key": "k3y"},
              "engine": {"auth_key": "YTpi"}},
    "servers": [{"host": "h", "password": "pw"}, 7],
    "fms": {"token": null},
    "alpha": "kept"
  })");
  const auto masked = mask_secret_members(document);
  EXPECT_EQ(masked.dump(), nlohmann::ordered_json::parse(R"({
    "zeta": 1,
    "quarn": {"handler": {"type": "prod", "api_key": "*********"},
              "engine": {"auth_key": "*********"}},
    "servers": [{"host": "h", "password": "*********"}, 7],
    "fms": {"token": null},
    "alpha": "kept"
  })")
                               .dump());
  EXPECT_EQ(document["quarn"]["handler"]["api_key"], "k3y") << "the original stays as it was";
}

TEST(SecretMask, MasksEveryKnownValueInALine) {
  EXPECT_EQ(
      mask_secret_values("login pw1 failed, pw1 again; key k-2", {"pw1", std::nullopt, "", "k-2"}),
      "login ********* failed, ********* again; key *********");
  EXPECT_EQ(mask_secret_values("nothing here", {"pw1"}), "nothing here");
  // A secret that looks like part of the mask is still replaced once, not forever.
  EXPECT_EQ(mask_secret_values("a*b", {"*"}), "a*********b");
}

// A peer's reply quoted as JSON escapes quotes, backslashes and control characters.
TEST(SecretMask, MasksASecretAlsoAsItReadsInsideJson) {
  const std::vector<std::string> secrets = {R"(p"w)", "tab\there"};
  const nlohmann::ordered_json reply = {{"echo", secrets[0]}, {"again", secrets[1]}};
  EXPECT_EQ(mask_known_secrets(reply.dump(), secrets),
            R"({"echo":"*********","again":"*********"})");
  EXPECT_EQ(mask_known_secrets(secrets[0] + " " + secrets[1], secrets), "********* *********");
}

TEST(SecretMemberValues, GathersSecretTextsAtAnyDepthSkippingEmptyAndOtherKinds) {
  const nlohmann::ordered_json payload = {
      {"dev", {{"file", {{"name", "a.fmp12"}, {"password", "pw-dev"}, {"ear_key", ""}}}}},
      {"prod",
       {{"server", {{"admin_password", "pw-admin"}, {"api_key", "k-api"}, {"id", 7}}},
        {"files", {{{"password", "pw-list"}}}}}},
      {"migration", {{"id", "u-1"}, {"token", nullptr}, {"key", 42}}}};
  EXPECT_EQ(secret_member_values(payload),
            (std::vector<std::string>{"pw-dev", "pw-admin", "k-api", "pw-list"}));
  EXPECT_EQ(mask_known_secrets("pw-admin said k-api", secret_member_values(payload)),
            "********* said *********");
}

}  // namespace
}  // namespace quarn
