/*
 * Checks the calls that read, add and delete a file's tests in the engine and that register and
 * update test runs, against scripted HTTP answers. Each test queues an answer, makes the call,
 * then compares the method, URL and JSON body sent, as well as the log lines. Failure handling is
 * the main difference between the calls: reading and adding raise an Error, deleting a test and
 * updating a run only report it, and registering a run returns no id. Record ids go into the URL,
 * while keys travel in the body.
 */
#include "engine/test_records.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "unit/engine/engine_test_fixture.h"

namespace quarn::engine {
namespace {

using testing::json_body;
using testing::kEngineBase;

using TestRecords = testing::EngineFixture;

TEST_F(TestRecords, ReadingTestsAsksForTheTestPortal) {
  auto engine = make_engine();
  // The result is a list with one file record, whose tests sit in the rows of its Test portal. The
  // call returns this list itself, without the envelope around it.
  const nlohmann::ordered_json data = {
      {{"recordId", "12"},
       {"portalData", {{"Test", {{{"recordId", "40"}, {"Test::ScriptName", "T1"}}}}}}}};
  http_.reply_for("FileTestList", 200, "0", "OK", {{"data", data}});
  EXPECT_EQ(get_tests_for_file(*engine, "12"), data);
  // One row is fewer than the limit of 500, so the portal is known to be finished and no second
  // page is asked for.
  ASSERT_EQ(record_requests().size(), 1u);
  EXPECT_EQ(record_requests()[0].method, http::Method::kGet);
  // The encoded portal parameter is the JSON list ["Test"]. The offset counts from 1, not from 0,
  // and both offset and limit carry the portal's name as a suffix.
  EXPECT_EQ(record_requests()[0].url,
            std::string(kEngineBase) +
                "/layouts/FileTestList/records/"
                "12?portal=%5B%22Test%22%5D&_offset.Test=1&_limit.Test=500");
}

// The Data API gives a portal's rows a page at a time: a full page is followed by the next.
TEST_F(TestRecords, ReadingTestsPagesThroughThePortal) {
  auto engine = make_engine();
  // Builds an answer with count rows numbered from first. With a page size of 500 the two calls
  // below give rows 1 to 500 and then 501 to 503, so the numbers run on across the pages.
  const auto page = [](size_t first, size_t count) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (size_t i = first; i < first + count; ++i) {
      rows.push_back(
          {{"recordId", std::to_string(i)}, {"Test::ScriptName", "T" + std::to_string(i)}});
    }
    return nlohmann::ordered_json{
        {"data", {{{"recordId", "12"}, {"portalData", {{"Test", rows}}}}}}};
  };
  http_.reply_for("FileTestList", 200, "0", "OK", page(1, kTestPortalPage));
  http_.reply_for("FileTestList", 200, "0", "OK", page(kTestPortalPage + 1, 3));
  const nlohmann::ordered_json data = get_tests_for_file(*engine, "12");
  // The rows of the second page must be appended to the portal of the first record, after the rows
  // already there. The result then looks like one long page of 503 rows, ending with T503.
  const auto& rows = data[0]["portalData"]["Test"];
  ASSERT_EQ(rows.size(), kTestPortalPage + 3);
  EXPECT_EQ(rows.back()["Test::ScriptName"], "T" + std::to_string(kTestPortalPage + 3));
  ASSERT_EQ(record_requests().size(), 2u) << "a short page ends the reading";
  // The second offset is the page size plus one. The numbers are written out here, so a change to
  // kTestPortalPage has to be made in this text as well.
  EXPECT_NE(record_requests()[1].url.find("&_offset.Test=501&_limit.Test=500"), std::string::npos);
}

TEST_F(TestRecords, ReadingTestsRaisesOnRejection) {
  auto engine = make_engine();
  http_.reply_for("FileTestList", 500, "101", "Record is missing");
  EXPECT_THROW(get_tests_for_file(*engine, "12"), Error);
  // The first bracket holds the HTTP status and the second the code from the answer's body.
  EXPECT_TRUE(handler_log_has("ERROR: Error getting script tests for file id 12: [500] [101]"));
  EXPECT_EQ(activity_lines(), std::vector<std::string>{
                                  "ERROR Error getting script tests for file id 12: [500] [101]"});
}

TEST_F(TestRecords, AddingTestsSendsTheObjectUnchangedAndCountsRows) {
  auto engine = make_engine();
  // Record 12 is the file; the tests name it by its key, a UUID as a real engine makes it.
  const std::string file_key = "0d6f3b2a-8c1e-4f7a-9b5d-2e4c6a8b0f13";
  // Besides the portal rows the object names a script to run. The body is compared as a whole
  // below, so the call may neither drop that entry nor wrap or reorder the rows.
  const nlohmann::ordered_json tests = {
      {"portalData",
       {{"Test",
         {{{"Test::FK_File", file_key}, {"Test::ScriptName", "A"}},
          {{"Test::FK_File", file_key}, {"Test::ScriptName", "B"}},
          {{"Test::FK_File", file_key}, {"Test::ScriptName", "C"}}}}}},
      {"script", "CommitRecord"}};
  http_.reply_for("/layouts/FileTestList/records/12", 200);
  add_tests_to_engine(*engine, "12", tests);
  ASSERT_EQ(record_requests().size(), 1u);
  EXPECT_EQ(record_requests()[0].method, http::Method::kPatch);
  EXPECT_EQ(record_requests()[0].url,
            std::string(kEngineBase) + "/layouts/FileTestList/records/12");
  EXPECT_EQ(json_body(record_requests()[0]), tests);
  // The number comes from the rows under portalData and Test, three here, and not from the
  // top-level entries, of which there are two.
  EXPECT_EQ(activity_lines(), std::vector<std::string>{"REPORT Added 3 tests"});
  EXPECT_TRUE(handler_log_has("DEBUG: Succesfully added 3 tests to file id 12"));

  http_.clear_requests();
  http_.reply_for("FileTestList", 500, "102", "Field is missing");
  // A rejected addition is raised after it is logged, so the caller cannot take the tests as
  // stored.
  EXPECT_THROW(add_tests_to_engine(*engine, "12", tests), Error);
  EXPECT_EQ(activity_lines(),
            std::vector<std::string>{"ERROR Error adding tests to file id 12: [500] [102]"});
}

TEST_F(TestRecords, DeletingATestReportsButDoesNotRaise) {
  auto engine = make_engine();
  http_.reply_for("/layouts/Test/records/40", 200);
  // Only the record id chooses what is deleted. The script name serves the log lines.
  delete_test_in_engine(*engine, "40", "T1");
  EXPECT_EQ(record_requests()[0].method, http::Method::kDelete);
  EXPECT_EQ(record_requests()[0].url, std::string(kEngineBase) + "/layouts/Test/records/40");
  EXPECT_TRUE(handler_log_has("DEBUG: Succesfully deleted script T1"));

  http_.reply_for("Test/records", 500, "101", "Record is missing");
  EXPECT_NO_THROW(delete_test_in_engine(*engine, "40", "T1"));
  EXPECT_TRUE(handler_log_has("Error deleting test: [500] [101] [Record is missing]"));
  // Both deletions are behind this comparison, so it also shows that the successful one wrote
  // nothing to the activity log.
  EXPECT_EQ(activity_lines(), std::vector<std::string>{
                                  "ERROR Error deleting test T1: [500] [101] [Record is missing]"});
}

TEST_F(TestRecords, RegisteringARunReturnsItsRecordId) {
  auto engine = make_engine();
  // Of the two values in the answer only recordId is returned, as text. Later updates of the run
  // need it for their URL.
  http_.reply_for("TestRun", 200, "0", "OK", {{"recordId", "77"}, {"modId", "0"}});
  // The test by its key, a UUID as a real engine makes it; the run by its record id.
  const std::string test_key = "7a2e9c4b-5d1f-4b8e-a3c6-9f0d2e4b6a81";
  EXPECT_EQ(register_test_run(*engine, test_key), "77");
  // One request creates the run and also sets the running mark on the test it belongs to, through
  // the Test::Running field.
  const nlohmann::ordered_json expected = {{"fieldData",
                                            {{"TestRun::FK_Test", test_key},
                                             {"TestRun::InvokeMethod", "FM OData API"},
                                             {"TestRun::Status", "Initiated"},
                                             {"Test::Running", 1}}},
                                           {"script", "CommitRecord"}};
  EXPECT_EQ(json_body(record_requests()[0]), expected);
}

TEST_F(TestRecords, ARunRejectedWith500ReturnsNothing) {
  auto engine = make_engine();
  http_.reply_for("TestRun", 500, "500", "Date value does not meet validation");
  EXPECT_EQ(register_test_run(*engine, "40"), std::nullopt);
  // Here both numbers are 500: the HTTP status first, then the engine's own code. The caller
  // learns of the failure from the empty result, not from an exception.
  EXPECT_EQ(activity_lines(),
            std::vector<std::string>{"ERROR Error registering test run for test id 40: [500] [500] "
                                     "[Date value does not meet validation]"});
}

// Only the status "Running..." gets the short form, which keeps Test::Running at 1 and runs no
// script. The other two statuses, a success and an error, both clear the running marks of run and
// test and add the CommitRecord script. A configuration error must therefore end a run just as
// completion does, or the test would stay marked as running.
TEST_F(TestRecords, RunUpdatesTakeTheRunningOrTheFinalForm) {
  struct Case {
    std::string status;
    nlohmann::ordered_json body;
  };
  const Case cases[] = {
      {"Running...",
       {{"fieldData",
         {{"TestRun::Status", "Running..."}, {"TestRun::Duration", 0}, {"Test::Running", 1}}}}},
      {"Completed",
       {{"fieldData",
         {{"TestRun::Status", "Completed"},
          {"TestRun::Duration", 5},
          {"TestRun::Running", 0},
          {"Test::Running", 0}}},
        {"script", "CommitRecord"}}},
      {"OData Config Error",
       {{"fieldData",
         {{"TestRun::Status", "OData Config Error"},
          {"TestRun::Duration", 5},
          {"TestRun::Running", 0},
          {"Test::Running", 0}}},
        {"script", "CommitRecord"}}},
  };
  auto engine = make_engine();
  for (const auto& c : cases) {
    // The same engine serves all the cases, so the requests are cleared to let each pass expect
    // exactly one.
    http_.clear_requests();
    http_.reply_for("/layouts/TestRun/records/77", 200);
    // The duration follows the case table: 0 while the run is going on, 5 in the two final forms.
    update_test_run(*engine, "77", c.status, c.status == "Running..." ? 0 : 5);
    ASSERT_EQ(record_requests().size(), 1u);
    EXPECT_EQ(record_requests()[0].method, http::Method::kPatch);
    EXPECT_EQ(record_requests()[0].url, std::string(kEngineBase) + "/layouts/TestRun/records/77");
    EXPECT_EQ(json_body(record_requests()[0]), c.body) << c.status;
  }
  http_.reply_for("TestRun", 500, "101", "Record is missing");
  // A failed update is reported but not raised, so the caller can carry on without handling it.
  EXPECT_NO_THROW(update_test_run(*engine, "77", "Failed", 1));
  EXPECT_EQ(activity_lines().back(),
            "ERROR Error updating test run for test id 77: [500] [101] [Record is missing]");
}

}  // namespace
}  // namespace quarn::engine
