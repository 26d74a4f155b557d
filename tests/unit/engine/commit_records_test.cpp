/*
 * Checks how a commit becomes one ModuleCommit record and how a failure is handed back. Each test
 * builds a signed-in engine on the fake HTTP client, scripts the reply to the record request,
 * calls create_commit_in_engine and then reads the returned text, the JSON sent and the logs. The
 * reply must be scripted before the call, since the fixture fails the test on a record request it
 * does not know.
 */
#include "engine/commit_records.h"

#include <gtest/gtest.h>

#include "unit/engine/engine_test_fixture.h"

namespace quarn::engine {
namespace {

using testing::json_body;
using testing::kEngineBase;

using CommitRecords = testing::EngineFixture;

TEST_F(CommitRecords, AbsentValuesAreSentAsEmptyTextsAndAllFourteenKeysGo) {
  auto engine = make_engine();
  CommitFields commit;
  commit.commit_message = "First";
  commit.commit_type = "Minor";
  commit.commit_author = "ada";
  commit.commit_branch = "main";
  commit.commit_hash = "3f9a1c00-0000-4000-8000-000000000000";
  commit.commit_hash_short = "3f9a1c";
  commit.backup_type = "Clone";
  http_.reply_for("/layouts/ModuleCommit/records", 200, "0", "OK", {{"recordId", "4"}});
  EXPECT_EQ(create_commit_in_engine("M1", 5, commit, *engine), std::nullopt) << "recorded";

  const auto requests = record_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, http::Method::kPost);
  EXPECT_EQ(requests[0].url, std::string(kEngineBase) + "/layouts/ModuleCommit/records");
  // An ordered_json object compares its members in order, so this pins the key sequence as well as
  // the values. The branch id 5 stays a number.
  const nlohmann::ordered_json expected = {
      {"ModuleCommit::FK_Module", "M1"},
      {"ModuleCommit::FK_Branch", 5},
      {"ModuleCommit::Message", "First"},
      {"ModuleCommit::Type", "Minor"},
      {"ModuleCommit::Branch", "main"},
      {"ModuleCommit::Hash", "3f9a1c00-0000-4000-8000-000000000000"},
      {"ModuleCommit::HashShort", "3f9a1c"},
      {"ModuleCommit::Author", "ada"},
      {"ModuleCommit::Tag", ""},
      {"ModuleCommit::BackupFilePath", ""},
      {"ModuleCommit::Merges", ""},
      {"ModuleCommit::MergeTag", ""},
      {"ModuleCommit::MergeMessage", ""},
      {"ModuleCommit::BackupType", "Clone"}};
  EXPECT_EQ(json_body(requests[0])["fieldData"], expected);
  EXPECT_EQ(json_body(requests[0])["fieldData"].size(), 14u);
  EXPECT_TRUE(handler_log_has("DEBUG: Committing message: First"));
  EXPECT_TRUE(handler_log_has("Succesfully committed file None"));
}

TEST_F(CommitRecords, FailuresAreReportedNotRaised) {
  auto engine = make_engine();
  http_.reply_for("ModuleCommit", 500, "504", "Value not unique");
  // A rejection comes back as message, HTTP status and engine code, here 500 and 504. It is noted
  // in the handler's log but not as an activity line.
  EXPECT_EQ(create_commit_in_engine(nullptr, nullptr, {}, *engine), "Value not unique [500] [504]");
  EXPECT_TRUE(handler_log_has("Error committing file None: Value not unique [500] [504]"));
  EXPECT_TRUE(activity_lines().empty());
  EXPECT_EQ(json_body(record_requests()[0])["fieldData"]["ModuleCommit::FK_Module"], "");

  // A transport failure has no codes to append and, unlike the rejection above, also writes an
  // ERROR activity line.
  http_.fail_for("ModuleCommit", "Timeout was reached");
  EXPECT_EQ(create_commit_in_engine("M1", 5, {}, *engine), "Timeout was reached");
  EXPECT_EQ(activity_lines(),
            std::vector<std::string>{"ERROR Error committing file None: Timeout was reached"});
}

}  // namespace
}  // namespace quarn::engine
