/*
 * Reads one small document through JsonReader by paths of member names and compares the values or
 * the refusal texts. Three strictnesses are told apart: required readings throw on a missing or
 * wrong member, optional_text lets a missing or null one pass but still throws on a wrong kind,
 * and the "if_any" readings give nullopt in all these cases.
 */
#include "core/json_reader.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/error_text.h"

namespace quarn {
namespace {

using Json = nlohmann::ordered_json;

Json document() {
  return Json::parse(R"({
    "prod": {"file": {"name": "Sales.fmp12", "record_id": "77", "open": true, "key": null},
             "list": [1], "count": 3, "negative": -1}
  })");
}

// Words a missing member with its whole path. The reader also passes a position, which this
// wording does not use.
std::string payload_missing(const MemberPath& path, size_t) {
  return "The migration payload has no member " + dotted(path);
}

// Each reading refuses a member of another kind in the same words, and a missing one in
// the reader's words, of kind kMissingMember.
TEST(JsonReader, RequiredMembersAreOfTheirKind) {
  const Json parsed = document();
  const JsonReader reader(parsed);
  EXPECT_EQ(reader.text({"prod", "file", "name"}), "Sales.fmp12");
  EXPECT_TRUE(reader.boolean({"prod", "file", "open"}));
  // A text of digits counts as a whole number: record_id is "77" in quotes and reads as 77, while
  // count is a plain 3.
  EXPECT_EQ(reader.whole_number({"prod", "file", "record_id"}), 77);
  EXPECT_EQ(reader.whole_number({"prod", "count"}), 3);
  EXPECT_EQ(reader.list({"prod", "list"}).size(), 1u);
  EXPECT_TRUE(reader.object({"prod", "file"}).contains("name"));
  // A null member is present; only an absent one is missing.
  EXPECT_TRUE(reader.member({"prod", "file", "key"}).is_null());

  const std::pair<std::function<void()>, std::string> refusals[] = {
      {[&] {
         reader.text({"prod", "count"});
       },
       "prod.count must be a text"},
      {[&] {
         reader.boolean({"prod", "count"});
       },
       "prod.count must be true or false"},
      {[&] {
         reader.object({"prod", "list"});
       },
       "prod.list must be an object"},
      {[&] {
         reader.list({"prod", "file"});
       },
       "prod.file must be a list"},
      {[&] {
         reader.whole_number({"prod", "negative"});
       },
       "prod.negative must be a whole number"},
      {[&] {
         // The default wording names just the step that failed: "prod" exists and "server" does
         // not, so "url" is never reached.
         reader.text({"prod", "server", "url"});
       },
       "'server'"},
      {[&] {
         // A text has no members, so stepping into it counts as a missing member, not as a wrong
         // kind.
         reader.text({"prod", "file", "name", "x"});
       },
       "'x'"},
      {[&] {
         JsonReader(parsed, payload_missing).text({"migration", "id"});
       },
       "The migration payload has no member migration.id"},
  };
  for (const auto& [read, expected] : refusals) {
    EXPECT_EQ(testing::error_text(read), expected);
  }
  // The table above compares only texts, so the kind is checked on the caught error itself.
  try {
    reader.member({"dev"});
    ADD_FAILURE() << "a missing member must be refused";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kMissingMember);
  }
}

TEST(JsonReader, OptionalAndLenientMembers) {
  const Json parsed = document();
  const JsonReader reader(parsed);
  EXPECT_EQ(reader.optional_text({"prod", "file", "key"}), std::nullopt) << "null";
  EXPECT_EQ(reader.optional_text({"prod", "file", "ear"}), std::nullopt) << "absent";
  EXPECT_EQ(reader.optional_text({"prod", "file", "name"}), "Sales.fmp12");
  EXPECT_EQ(testing::error_text([&] {
              reader.optional_text({"prod", "count"});
            }),
            "prod.count must be a text");

  EXPECT_EQ(reader.text_if_any({"prod", "count"}), std::nullopt);
  EXPECT_EQ(reader.text_if_any({"prod", "file", "name"}), "Sales.fmp12");
  EXPECT_EQ(reader.boolean_if_any({"prod", "file", "name"}), std::nullopt);
  EXPECT_EQ(reader.boolean_if_any({"prod", "file", "open"}), true);
  // A negative number is not a whole number here, so it gives nullopt where the required reading
  // throws.
  EXPECT_EQ(reader.whole_number_if_any({"prod", "negative"}), std::nullopt);
  EXPECT_EQ(reader.whole_number_if_any({"prod", "file", "record_id"}), 77);
  EXPECT_EQ(reader.whole_number_if_any({"nothing"}), std::nullopt);
}

}  // namespace
}  // namespace quarn
