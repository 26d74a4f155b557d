/*
 * Reads replies made of an HTTP status and a body, and checks the code and text of the first
 * message, the parsed document and the error for a body that lacks a needed part. The status does
 * not stop the reading: a 401 reply is parsed like a 200 one.
 */
#include "data_api/envelope.h"

#include <gtest/gtest.h>

#include "support/error_text.h"

namespace quarn::data_api {
namespace {

using testing::error_text;

TEST(DataApiEnvelope, ReadsTheFirstMessageWhateverTheStatus) {
  const Envelope accepted = read_envelope(
      {200,
       R"({"response":{"token":"t"},"messages":[{"code":"0","message":"OK"},{"code":"9","message":"x"}]})"});
  EXPECT_TRUE(accepted.ok());
  EXPECT_EQ(accepted.code, "0");
  EXPECT_EQ(accepted.message, "OK");
  EXPECT_EQ(accepted.document["response"]["token"], "t");

  const Envelope refused = read_envelope(
      {401, R"({"response":{},"messages":[{"code":952,"message":"Invalid token"}]})"});
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.code, "952") << "a numeric code reads as its digits";
  // The text comes first, then the HTTP status 401, then the message's own code 952.
  EXPECT_EQ(refused.rejection(), "Invalid token [401] [952]");
}

TEST(DataApiEnvelope, AReplyWithoutMessagesFailsWithTheMissingMember) {
  // An empty list and an object in place of the list both count as missing 'messages'. Once there
  // is a first entry, the error names the member that entry lacks.
  const std::pair<std::string, std::string> cases[] = {
      {"<html>Bad gateway</html>", "Reply is not JSON"},
      {R"({"response":{}})", "'messages'"},
      {R"({"messages":[]})", "'messages'"},
      {R"({"messages":{"code":"0"}})", "'messages'"},
      {R"({"messages":[{"message":"OK"}]})", "'code'"},
      {R"({"messages":[{"code":"0"}]})", "'message'"},
  };
  for (const auto& [body, failure] : cases) {
    EXPECT_EQ(error_text([&] { read_envelope({200, body}); }), failure) << body;
  }
}

}  // namespace
}  // namespace quarn::data_api
