/*
 * Drives the calls that write migration status, file versions and migration log lines to the
 * engine, with scripted HTTP answers in place of a server. Each test queues its answers first,
 * makes the call, then reads back the requests, the pauses and two separate logs: the handler log
 * and the activity log. The calls differ in how they take a failure. A rejected status is only
 * logged, a busy version record is tried again with growing pauses, and a rejected log line is
 * raised to the caller.
 */
#include "engine/migration_records.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/errors.h"
#include "unit/engine/engine_test_fixture.h"

namespace quarn::engine {
namespace {

using testing::json_body;
using testing::kEngineBase;
using namespace std::chrono_literals;

using MigrationRecords = testing::EngineFixture;

// Keeps the pauses of one second or more, in their order, so that a shorter wait on the same clock
// does not upset the exact comparison with a list such as 2s, 4s, 8s.
std::vector<Clock::Duration> long_pauses(const std::vector<Clock::Duration>& pauses) {
  std::vector<Clock::Duration> found;
  std::ranges::copy_if(pauses, std::back_inserter(found), [](auto pause) { return pause >= 1s; });
  return found;
}

TEST_F(MigrationRecords, StatusPatchesCodeAndText) {
  auto engine = make_engine();
  http_.reply_for("/layouts/Migration/records/31", 200);
  update_migration_status(*engine, "31", 200, "Migration completed");
  const auto requests = record_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, http::Method::kPatch);
  EXPECT_EQ(requests[0].url, std::string(kEngineBase) + "/layouts/Migration/records/31");
  EXPECT_EQ(json_body(requests[0]),
            (nlohmann::ordered_json{
                {"fieldData",
                 {{"Migration::StatusCode", 200}, {"Migration::Status", "Migration completed"}}}}));
}

TEST_F(MigrationRecords, AnUnknownCodeIsWrittenAsAnEmptyField) {
  auto engine = make_engine();
  http_.reply_for("/layouts/Migration/records/31", 200);
  update_migration_status(*engine, "31", std::nullopt, "Update Error");
  const auto requests = record_requests();
  ASSERT_EQ(requests.size(), 1u);
  // An absent code must still be sent, as a JSON null. Leaving the key out of fieldData would fail
  // this comparison.
  EXPECT_EQ(json_body(requests[0]),
            (nlohmann::ordered_json{
                {"fieldData",
                 {{"Migration::StatusCode", nullptr}, {"Migration::Status", "Update Error"}}}}));
}

TEST_F(MigrationRecords, ARejectedStatusIsDroppedAndATransportFailureRaised) {
  auto engine = make_engine();
  // This is a rejection: the server answers, with a code and a message. The next answer below is a
  // transport failure, where no reply arrives at all, and only that one reaches the caller as an
  // Error.
  http_.reply_for("Migration/records", 500, "101", "Record is missing");
  EXPECT_NO_THROW(update_migration_status(*engine, "31", 1, "x"));
  EXPECT_TRUE(handler_log_has("FMDB Log Error: Record is missing"));

  http_.fail_for("Migration/records", "Connection refused");
  EXPECT_THROW(update_migration_status(*engine, "31", 1, "x"), Error);
  // The whole activity log is compared after both calls, so this single line also shows that the
  // rejection before it went to the handler log only.
  EXPECT_EQ(activity_lines(),
            std::vector<std::string>{
                "ERROR Error updating migration status for migration id 31: Connection refused"});
}

TEST_F(MigrationRecords, AStatusAnswered401IsRepeatedOnceAfterAFreshLogin) {
  auto engine = make_engine();
  // The answers are used in the order they are queued: the first attempt is refused, the login
  // hands out a new token, and the repeat succeeds.
  http_.reply_for("Migration/records", 401, "952", "Invalid token");
  http_.reply_for("/sessions/", 200, "0", "OK", {{"token", "token-2"}});
  http_.reply_for("Migration/records", 200);
  update_migration_status(*engine, "31", 1, "x");
  // The full request list is read here because the login has to be counted too: attempt, login,
  // repeat.
  const auto requests = http_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[1].url.ends_with("/sessions/"));
  // The repeat must carry the token from the login answer. Sending the refused one again would
  // make the fresh login pointless.
  EXPECT_EQ(requests[2].headers.at("Authorization"), "Bearer token-2");
}

TEST_F(MigrationRecords, VersionWaitsTwoFourEightWhileBusy) {
  auto engine = make_engine();
  // Three busy answers and one success make four attempts with three pauses between them, each
  // twice as long as the one before.
  for (int i = 0; i < 3; ++i) http_.reply_for("@Files", 500, "301", "Record is in use");
  http_.reply_for("@Files", 200);
  update_file_version_in_engine(*engine, "12", "1.0.0", "1.1.0");
  const auto requests = record_requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].method, http::Method::kPatch);
  EXPECT_EQ(requests[3].url, std::string(kEngineBase) + "/layouts/@Files/records/12");
  EXPECT_EQ(json_body(requests[0]),
            (nlohmann::ordered_json{{"fieldData", {{"File::Version", "1.1.0"}}}}));
  EXPECT_EQ(long_pauses(clock_.pauses()), (std::vector<Clock::Duration>{2s, 4s, 8s}));
  // Busy attempts that end in success stay out of the activity log; they are traced in the handler
  // log alone.
  EXPECT_TRUE(activity_lines().empty()) << "no WARNING";
  EXPECT_TRUE(
      handler_log_has("Error updating file version for file id 12: Record is in use [301]"));
  EXPECT_TRUE(handler_log_has("Retrying... [2/10]"));
}

TEST_F(MigrationRecords, VersionGivesUpAfterTenAttemptsAndAsksForAManualChange) {
  auto engine = make_engine();
  // Ten refusals use up all the attempts. There are only nine pauses, 2s up to 512s, since nothing
  // is waited for after the last attempt.
  for (int i = 0; i < 10; ++i) http_.reply_for("@Files", 500, "301", "Record is in use");
  EXPECT_THROW(update_file_version_in_engine(*engine, "12", "1.0.0", "1.1.0"), Error);
  EXPECT_EQ(record_requests().size(), 10u);
  EXPECT_EQ(long_pauses(clock_.pauses()),
            (std::vector<Clock::Duration>{2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s, 512s}));
  EXPECT_TRUE(handler_log_has("WARNING: Max retries reached, raising exception"));
  // The old version is not part of the request body; it is passed in so that this warning can name
  // both ends of the change to be made by hand.
  EXPECT_EQ(activity_lines(),
            std::vector<std::string>{
                "WARNING Deployment version number could not be updated. Please change "
                "the version number manually from 1.0.0 to 1.1.0."});
}

TEST_F(MigrationRecords, VersionRaisesAtOnceForAFailureOtherThanBusy) {
  // The second refusal has 301 in its message but 102 as its code. It must not be retried, so the
  // decision has to rest on the code and not on the text.
  const std::pair<const char*, const char*> refusals[] = {{"101", "Record is missing"},
                                                          {"102", "Field 301 is missing"}};
  for (const auto& [code, message] : refusals) {
    SCOPED_TRACE(message);
    auto engine = make_engine();
    http_.reply_for("@Files", 500, code, message);
    try {
      update_file_version_in_engine(*engine, "12", "1.0.0", "1.1.0");
      // Reached only if nothing was thrown. It records a failure without leaving the test, so the
      // request count below is still checked.
      ADD_FAILURE() << "must raise";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), std::string(message) + " [" + code + "]");
      EXPECT_EQ(e.peer_code(), code);
    }
    EXPECT_EQ(record_requests().size(), 1u);
  }
}

TEST_F(MigrationRecords, LogLinesArePostedAndFailuresRaised) {
  auto engine = make_engine();
  http_.reply_for("/layouts/MigrationLog/records", 200, "0", "OK", {{"recordId", "8"}});
  create_migration_log(*engine, "31", "Opening file");
  ASSERT_EQ(record_requests().size(), 1u);
  EXPECT_EQ(record_requests()[0].method, http::Method::kPost);
  EXPECT_EQ(record_requests()[0].url, std::string(kEngineBase) + "/layouts/MigrationLog/records");
  EXPECT_EQ(json_body(record_requests()[0]),
            (nlohmann::ordered_json{{"fieldData",
                                     {{"MigrationLog::FK_Migration", "31"},
                                      {"MigrationLog::Details", "Opening file"}}}}));
  EXPECT_TRUE(handler_log_has("DEBUG: Logging migration info: Opening file"));

  http_.reply_for("MigrationLog", 500, "102", "Field is missing");
  // Unlike a rejected status, a rejected log line is raised. The handler log names the text that
  // could not be stored, while the activity line leaves it out.
  EXPECT_THROW(create_migration_log(*engine, "31", "Line 2"), Error);
  EXPECT_TRUE(handler_log_has("ERROR: Error logging migration details [Line 2]: [500] [102]"));
  EXPECT_EQ(activity_lines(),
            std::vector<std::string>{"ERROR Error logging migration details: [500] [102]"});
}

}  // namespace
}  // namespace quarn::engine
