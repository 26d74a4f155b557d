/*
 * Tests how a request body is parsed and how its members are read. Parsing comes first and refuses
 * what is not a JSON object or is nested too deeply; typed readers then take a path of names,
 * outermost first, and throw an error that names the member at fault. Record ids are turned into
 * integers, whereas engine ids keep the form they came in. The console copy is made from the same
 * parsed body, with secrets masked and control characters escaped.
 */
#include "api/request_body.h"

#include <gtest/gtest.h>

#include <string>

#include "core/request_json.h"
#include "support/error_text.h"

namespace quarn::api {
namespace {

RequestBody body(std::string_view text) { return RequestBody::parse(text); }

std::string repeated(std::string_view part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// A list is valid JSON and gets its own message; broken and empty texts are parse errors, compared
// by prefix because the parser's details follow.
TEST(RequestBody, OnlyAJsonObjectIsABody) {
  EXPECT_EQ(testing::error_text([] { body("[1]"); }), "The request body must be a JSON object");
  EXPECT_TRUE(testing::error_text([] { body("{"); }).starts_with("Invalid JSON body: "));
  EXPECT_TRUE(testing::error_text([] { body(""); }).starts_with("Invalid JSON body: "));
}

// A body nested thousands of levels deep would overflow the stack of the code that walks
// it (the console copy): it is refused while it is parsed.
TEST(RequestBody, ABodyNestedTooDeeplyIsRefused) {
  // Gives exactly `depth` objects inside one another: nested(3) is {"a":{"a":{}}}, one opening
  // brace, two members and three closing braces.
  const auto nested = [](int depth) {
    return std::string("{") + repeated(R"("a":{)", depth - 1) + repeated("}", depth);
  };
  // The limit itself is still allowed, and the console copy has to cope with it; one level more is
  // refused.
  EXPECT_NO_THROW(body(nested(kMaxRequestJsonDepth)).masked_for_console());
  EXPECT_EQ(testing::error_text([&] { body(nested(kMaxRequestJsonDepth + 1)); }),
            "Invalid JSON body: nested deeper than 64 levels");
  EXPECT_EQ(testing::error_text([&] { body(nested(50000)); }),
            "Invalid JSON body: nested deeper than 64 levels");
  // Lists count as levels as well, so the limit cannot be passed by nesting brackets instead of
  // braces.
  const std::string lists = R"({"a":)" + repeated("[", 100000) + repeated("]", 100000) + "}";
  EXPECT_EQ(testing::error_text([&] { body(lists); }),
            "Invalid JSON body: nested deeper than 64 levels");
}

TEST(RequestBody, AMissingMemberIsNamedInSingleQuotes) {
  // One body for all cases: a text, a null, a number and an object, read by reference from the
  // lambdas below.
  const RequestBody b = body(R"({"server": {"url": "localhost", "key": null}, "n": 3})");
  const struct {
    std::function<void()> read;
    std::string error;
  } cases[] = {
      {[&] {
         b.text({"server", "url"});
       },
       "no error"},
      {[&] { b.member({"file"}); }, "'file'"},
      {[&] {
         b.text({"server", "admin_username"});
       },
       "'admin_username'"},
      {[&] {
         // n is a number and has no members, so x below it counts as missing and not as a wrong
         // kind.
         b.text({"n", "x"});
       },
       "'x'"},
      {[&] { b.text({"n"}); }, "n must be a text"},
      {[&] {
         // A member that exists with the wrong kind is named by its whole dotted path, unlike a
         // missing one, which is named by its last part.
         b.text({"server", "key"});
       },
       "server.key must be a text"},
      {[&] { b.list({"server"}); }, "server must be a list"},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::error_text(c.read), c.error);
  // An optional text treats null and absent alike.
  EXPECT_EQ(b.optional_text({"server", "key"}), std::nullopt);
  EXPECT_EQ(b.optional_text({"server", "absent"}), std::nullopt);
  EXPECT_EQ(b.optional_text({"server", "url"}), "localhost");
}

TEST(RequestBody, RecordIdsAreNumbersOrDigitTexts) {
  // The bounds are 0 and INT64_MAX: 9223372036854775807 is taken and the next number is refused
  // instead of wrapping around. Texts must be digits throughout, so a leading space or an empty
  // text is no id.
  const std::pair<std::string, std::optional<int64_t>> cases[] = {
      {"42", 42},
      {"\"42\"", 42},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"\"99999999999999999999\"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"\"12a\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\" 1\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& [json, id] : cases) {
    EXPECT_EQ(record_id_of(nlohmann::ordered_json::parse(json)), id) << json;
  }
  EXPECT_EQ(testing::error_text([] {
              body(R"({"file": {"id": "x"}})").record_id({"file", "id"});
            }),
            "file.id must be a record id (decimal digits)");
  // Leading zeros are dropped and the digits read as decimal: "0012" is 12.
  EXPECT_EQ(record_id_parameter("file_record_id", "0012"), 12);
  EXPECT_EQ(testing::error_text([] { record_id_parameter("file_record_id", "12a"); }),
            "file_record_id must be a record id (decimal digits)");
}

TEST(RequestBody, EngineIdsAreTextsOrNumbersKeptAsGiven) {
  const std::pair<std::string, bool> cases[] = {
      {"\"007\"", true},
      {"\"6f1c2e3a-94b0-4c1d-8e2f-0a1b2c3d4e5f\"", true},
      {"\"Ré 1\"", true},
      {"7", true},
      {"-7", true},
      {"7.5", true},
      {"\"\"", false},
      {"\"a\\nb\"", false},
      {"\"a\\u009bb\"", false},
      {"null", false},
      {"true", false},
      {"[7]", false},
      {"{}", false},
  };
  for (const auto& [json, accepted] : cases) {
    const nlohmann::ordered_json value = nlohmann::ordered_json::parse(json);
    const auto id = engine_id_of(value);
    EXPECT_EQ(id.has_value(), accepted) << json;
    if (id) {
      EXPECT_EQ(*id, value) << json;
      // The comparison above is not enough, since nlohmann treats 7 and 7.0 as equal; the dumped
      // text tells them apart.
      EXPECT_EQ(id->dump(), value.dump()) << "kind and spelling kept: " << json;
    }
  }
  EXPECT_EQ(body(R"({"module": {"id": "007"}})").engine_id({"module", "id"}), "007");
  EXPECT_EQ(testing::error_text([] {
              body(R"({"module": {"id": ""}})").engine_id({"module", "id"});
            }),
            "module.id must be an engine id (a text or a number)");
  // An absent id is reported as missing, while the empty text before it is present and reported as
  // a bad engine id.
  EXPECT_EQ(testing::error_text([] {
              body(R"({"module": {}})").engine_id({"module", "id"});
            }),
            "'id'");
}

TEST(RequestBody, TheConsoleCopyMasksSecretsAndEscapesControls) {
  // Two secrets at different places, and a name with a line break that would split the console
  // line in two.
  const RequestBody b = body(
      R"({"server": {"admin_password": "pw", "url": "h"}, "file": {"ear_key": "k", "name": "a\nb"}})");
  const std::string line = b.masked_for_console();
  EXPECT_EQ(line.find("pw"), std::string::npos) << line;
  // Searched with its quotes, because the letter k alone also occurs in the member name ear_key.
  EXPECT_EQ(line.find("\"k\""), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_NE(line.find("*********"), std::string::npos) << line;
}

}  // namespace
}  // namespace quarn::api
