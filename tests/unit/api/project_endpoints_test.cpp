/*
 * Tests adding and deleting projects through the development routes, from the request to the
 * catalog file. A request checks its body, prints to the console and queues work; the work then
 * reports to the activity log and changes the catalog. Tests therefore either let the queue run to
 * its end and read the catalog, or hold the pool thread and cancel the work to see what it was
 * built on. hold_queue() has to come before the request, and run_queue() lets the held thread go
 * for good. Refused requests must leave the queue and the engine untouched.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "unit/api/development_endpoint_fixture.h"

namespace quarn::api {
namespace {

using Json = nlohmann::ordered_json;

class ProjectEndpoints : public testing::DevelopmentEndpointTest {
 protected:
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next request reads it.
  void write_catalog(const Json& content) { std::ofstream(catalog()) << content.dump(); }
  Json read_catalog() const { return Json::parse(std::ifstream(catalog())); }

  // Both parameters are Json and not typed values, so a case can pass a wrong kind, such as a text
  // in place of the file list.
  Json deletion(Json files, Json project_id) const {
    return {{"operation", "DELETE_PROJECT"},
            {"log_refs", testing::default_log_refs()},
            {"files", std::move(files)},
            {"project", {{"id", std::move(project_id)}}}};
  }

  // Runs the queued work to its end.
  void run_queue() {
    // The release has to come first: held work would otherwise keep the pool busy and the wait
    // would not end.
    release_queue();
    operations_.wait_until_idle();
  }
};

TEST_F(ProjectEndpoints, AddingAProjectReportsIt) {
  const Reply reply =
      call("POST", "/projects", Json{{"log_refs", testing::default_log_refs()}}.dump());
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body["message"], "Operation initiated.");
  run_queue();
  const auto lines = activity_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "REPORT Created Project"), lines.end());
  // No catalog was written beforehand, so the file and its empty list come from the queued work.
  EXPECT_EQ(read_catalog(), (Json{{"projects", Json::array()}})) << "made when missing";
}

TEST_F(ProjectEndpoints, AFailedAddIsPrintedAsSuch) {
  const Reply reply = call("POST", "/projects", "{}");
  EXPECT_EQ(reply.body, (Json{{"error", "Invalid json payload: Missing required logger fields."}}));
  EXPECT_EQ(console_lines().back(),
            "ERROR: Error adding project: Invalid json payload: Missing required logger fields.");
  // The missing log fields are found before the engine is contacted.
  EXPECT_TRUE(http_.requests().empty());
}

TEST_F(ProjectEndpoints, TheBodysProjectIsDeletedWithAnEmptyFileList) {
  // The path says 9 and the body P1. The body decides: P1 goes and P2 stays, while 9 appears in
  // the console line.
  write_catalog({{"projects", {{{"id", "P1"}, {"name", "One"}}, {{"id", "P2"}}}}});
  const Reply reply = call("DELETE", "/projects/9", deletion(Json::array(), "P1").dump());
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(console_lines()[0], "DEBUG: Attempting to delete project: 9");
  EXPECT_NE(std::find(console_lines().begin(), console_lines().end(), "DEBUG: Files to unlink: []"),
            console_lines().end());
  run_queue();
  EXPECT_EQ(read_catalog(), (Json{{"projects", {{{"id", "P2"}}}}}));
  for (const auto& request : record_requests()) {
    EXPECT_EQ(request.url.find("@Files"), std::string::npos) << "nothing unlinked";
  }
}

TEST_F(ProjectEndpoints, EachFileBecomesAModuleManager) {
  // Keeps the work waiting in the queue, so that it can still be cancelled below and never runs.
  hold_queue();
  // One id is a number and the other a text. The console shows "8" as it was sent, but the module
  // managers hold both as numbers, 7 and 8.
  const Json files = {{{"id", 7}, {"filename", "A.fmp12"}}, {{"id", "8"}, {"filename", "B.fmp12"}}};
  const Reply reply = call("DELETE", "/projects/P1", deletion(files, "P1").dump());
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  const auto lines = console_lines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "DEBUG: Added module manager for file: {\"id\":\"8\",\"filename\":\"B.fmp12\"}"),
      lines.end());
  // Cancelling writes the END line, which shows the input of the work.
  EXPECT_TRUE(operations_.cancel_operation(reply.body["operation_id"]));
  const std::string end = activity_lines().back();
  EXPECT_NE(end.find("\"module_managers\":[{\"operation\":\"DELETE_PROJECT\",\"file_name\":"
                     "\"A.fmp12\",\"file_record_id\":7},{\"operation\":\"DELETE_PROJECT\","
                     "\"file_name\":\"B.fmp12\",\"file_record_id\":8}]"),
            std::string::npos)
      << end;
}

TEST_F(ProjectEndpoints, RefusedDeletionsQueueNothing) {
  const struct {
    Json body;
    std::string error;
  } cases[] = {
      {deletion({{{"id", "7x"}, {"filename", "A.fmp12"}}}, "P1"),
       "files[].id must be a record id (decimal digits)"},
      {deletion({{{"filename", "A.fmp12"}}}, "P1"), "'id'"},
      {deletion({{{"id", 7}}}, "P1"), "'filename'"},
      {deletion("A.fmp12", "P1"), "files must be a list"},
      {Json{{"operation", "DELETE_PROJECT"}, {"log_refs", testing::default_log_refs()}}, "'files'"},
      {Json{{"files", Json::array()}}, "'operation'"},
      {Json{{"operation", "DELETE_PROJECT"}, {"files", Json::array()}},
       "Invalid json payload: Missing required logger fields."},
  };
  for (const auto& c : cases) {
    const Reply reply = call("DELETE", "/projects/P1", c.body.dump());
    EXPECT_EQ(reply.body, (Json{{"error", c.error}})) << c.body.dump();
    EXPECT_EQ(console_lines().back(), "DEBUG: Error: " + c.error);
  }
  EXPECT_TRUE(http_.requests().empty());
  EXPECT_EQ(operations_.operation_count(), 0u);
}

}  // namespace
}  // namespace quarn::api
