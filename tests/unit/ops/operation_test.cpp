/*
 * Tests an operation's life against a fake engine: it is built from a payload, noted in a journal
 * when queued, then run or abandoned. A run logs BEGIN, does the work, logs END and closes the
 * engine session, and the tests make these steps fail in turn to see that the later ones still
 * happen. The fixture shares one HTTP fake, clock, console and journal folder, and scripted
 * replies are used up in request order. Masking of secrets in the work's description is checked on
 * its own.
 */
#include "ops/operation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <variant>

#include "core/errors.h"
#include "core/file_lock.h"
#include "core/info_file.h"
#include "support/fake_command_runner.h"
#include "unit/engine/engine_test_fixture.h"

namespace quarn::ops {
namespace {

using namespace std::chrono_literals;

class OperationRun : public testing::EngineFixture {
 protected:
  // Everything the operation prints goes to console_, so a test can compare the console text as a
  // whole.
  services::Common services() {
    return {settings_, http_, runner_, clock_, stream_printer(console_)};
  }
  nlohmann::ordered_json payload() const {
    return {{"log_refs", testing::default_log_refs()}, {"file", "a.fmp12"}};
  }
  // Builds the operation with the fixed description and payload that the expected log lines and
  // journal entries below are written against. Only the work differs from test to test.
  std::shared_ptr<Operation> make(OperationFunc func) {
    auto operation = std::make_shared<Operation>(
        std::move(func), WorkDescription{"branch", "ModuleManager", {{"file_name", "a.fmp12"}}},
        payload(), services(), journal_);
    operation->release();
    return operation;
  }
  std::filesystem::path journal_entry(const std::string& id) const {
    return journal_.folder() / (id + ".json");
  }
  // Built from folder_, which the base class has already constructed by then. The path may not
  // exist yet, and one test puts a plain file there.
  OperationJournal journal_{folder_.path() / "operations"};
  testing::FakeCommandRunner runner_;
  std::ostringstream console_;
};

TEST(OperationChecks, LoggerFieldsMustBePresent) {
  struct Case {
    nlohmann::ordered_json body;
    bool accepted;
  };
  // Both log_id and user_id must be there, but their values are not judged: null passes, and so
  // does an extra project_id. A body or a log_refs of the wrong type must give false and not
  // throw.
  const Case cases[] = {
      {{{"log_refs", {{"log_id", 1}, {"user_id", 2}}}}, true},
      {{{"log_refs", {{"log_id", nullptr}, {"user_id", nullptr}}}}, true},
      {{{"log_refs", {{"log_id", 1}, {"user_id", 2}, {"project_id", 3}}}}, true},
      {{{"log_refs", {{"log_id", 1}}}}, false},
      {{{"log_refs", {{"user_id", 1}}}}, false},
      {{{"log_refs", "L"}}, false},
      {{{"other", 1}}, false},
      {nlohmann::ordered_json::array({1, 2}), false},
      {"text", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_logger_fields(c.body), c.accepted) << c.body.dump();
}

TEST_F(OperationRun, MissingLoggerFieldsAreRefusedBeforeTheEngineIsReached) {
  try {
    // The constructor itself must throw, as user_id is missing from log_refs. No run is needed to
    // find out.
    Operation operation([](const auto&, auto&) {}, {"remove", "ModuleManager", {}},
                        {{"log_refs", {{"log_id", 1}}}}, services(), journal_);
    FAIL() << "must be refused";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Invalid json payload: Missing required logger fields.");
  }
  // The reason is printed as well as thrown, so it reaches the console even if the caller drops
  // the exception.
  EXPECT_EQ(console_.str(), "Invalid json payload: Missing required logger fields.\n");
  EXPECT_TRUE(http_.requests().empty());
}

TEST_F(OperationRun, WorkIsBracketedByBeginAndFinalEnd) {
  nlohmann::ordered_json seen;
  auto operation = make([&](const nlohmann::ordered_json& body, engine::EngineManager& engine) {
    seen = body;
    engine.log(engine::kReport, "working");
  });
  // Forgets the requests made while the operation was built, so the indexes below count from the
  // BEGIN line.
  http_.clear_requests();
  // Pauses may already have been recorded, so this count is the index of the first pause that run
  // makes.
  const size_t pauses_before = clock_.pauses().size();
  operation->run("op-7");

  EXPECT_EQ(seen, payload());
  EXPECT_EQ(clock_.pauses().at(pauses_before), 1000ms) << "the 1 s wait comes first";
  const std::string func = R"(ModuleManager.branch {"file_name":"a.fmp12"})";
  EXPECT_EQ(activity_lines(),
            (std::vector<std::string>{"DEBUG BEGIN operation: " + func, "REPORT working",
                                      "DEBUG END operation: " + func}));
  const auto requests = http_.requests();
  // Request 0 is BEGIN, 1 is the REPORT line and 2 is END. Only a work that logs exactly one line
  // leaves END at index 2.
  EXPECT_EQ(testing::json_body(requests.at(2))["script"], "_ActivityViewer.final()");
  EXPECT_EQ(requests.back().method, http::Method::kDelete) << "the session is closed last";
  EXPECT_TRUE(requests.back().url.ends_with("/sessions/token-1"));
}

TEST_F(OperationRun, TheJournalKeepsTheOperationFromItsQueueingToItsEndLine) {
  // The check sits inside the work because the entry is gone once run returns.
  auto operation = make([&](const auto&, auto&) {
    EXPECT_FALSE(FileLock::try_lock_existing(journal_entry("op-7")))
        << "held by this process while the work runs";
  });
  // Queueing writes the entry, before the operation has run at all.
  operation->report_queued("op-7");
  const auto entry = read_info_file(journal_entry("op-7"));
  EXPECT_EQ(entry["description"], R"(ModuleManager.branch {"file_name":"a.fmp12"})");
  EXPECT_EQ(entry["log_refs"], testing::default_log_refs());
  EXPECT_EQ(entry["pid"], ::getpid());

  operation->run("op-7");
  // Finishing removes the entry, so one that remains belongs to an operation that has not reached
  // its end.
  EXPECT_FALSE(std::filesystem::exists(journal_entry("op-7")));
}

TEST_F(OperationRun, AnOperationTheJournalCannotKeepStillRuns) {
  // A plain file under the journal's folder name makes it impossible to create the entry in it.
  // The operation must only warn about that.
  folder_.write("operations", "a file where the journal's folder belongs");
  bool ran = false;
  auto operation = make([&](const auto&, auto&) { ran = true; });
  operation->report_queued("op-7");
  EXPECT_TRUE(console_.str().starts_with("WARNING: Operation op-7 is not kept in the journal: "))
      << console_.str();
  operation->run("op-7");
  EXPECT_TRUE(ran);
  EXPECT_EQ(activity_lines().back().rfind("DEBUG END operation: ", 0), 0u);
}

TEST_F(OperationRun, AFailingWorkStillEndsAndClosesTheSession) {
  auto operation = make([](const auto&, auto&) { throw Error("Disk full"); });
  http_.clear_requests();
  // run reports the failure on the console and does not pass it on to its caller.
  EXPECT_NO_THROW(operation->run("op-7"));
  EXPECT_EQ(console_.str(), "ERROR: Error running operation: Disk full\n");
  EXPECT_EQ(activity_lines().back().rfind("DEBUG END operation: ", 0), 0u);
  EXPECT_EQ(http_.requests().back().method, http::Method::kDelete);
}

// A failure that is not ours is a fault the work never reported: the activity log says
// so before the END line, and the operation ends as any failed one does.
TEST_F(OperationRun, AFaultOfTheHandlerEndsTheOperationAsAnInternalError) {
  auto operation = make([](const auto&, auto&) {
    // The variant holds an int, so asking for the string throws std::bad_variant_access, which is
    // not an Error.
    std::variant<int, std::string> value = 1;
    (void)std::get<std::string>(value);
  });
  http_.clear_requests();
  EXPECT_NO_THROW(operation->run("op-7"));
  const std::vector<std::string> lines = activity_lines();
  // Exactly BEGIN, the ERROR line and END, so the fault is logged once and before the end.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].rfind("ERROR Internal error: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("DEBUG END operation: ", 0), 0u);
  EXPECT_EQ(console_.str().rfind("ERROR: Error running operation: ", 0), 0u) << console_.str();
  EXPECT_EQ(http_.requests().back().method, http::Method::kDelete);
}

TEST_F(OperationRun, AFailingBeginLineSkipsTheWork) {
  bool called = false;
  auto operation = make([&](const auto&, auto&) { called = true; });
  // This one failure is used up by the BEGIN request. The END line after it goes through, which is
  // why it can be expected last.
  http_.fail("Engine went away");
  operation->run("op-7");
  EXPECT_FALSE(called);
  EXPECT_EQ(console_.str(), "ERROR: Error running operation: Engine went away\n");
  EXPECT_EQ(activity_lines().back().rfind("DEBUG END operation: ", 0), 0u);
}

TEST_F(OperationRun, AFailingEndLineIsReportedAsSuchAndTheSessionStillClosed) {
  auto operation = make([](const auto&, auto&) {});
  // The empty work sends no request, so the second scripted answer meets END.
  http_.reply(200);                // BEGIN
  http_.fail("Engine went away");  // END
  operation->run("op-7");
  EXPECT_EQ(console_.str(), "ERROR: Error ending operation op-7: Engine went away\n")
      << "the work itself did not fail";
  EXPECT_EQ(http_.requests().back().method, http::Method::kDelete);
}

TEST_F(OperationRun, AFailingSessionCloseIsReportedAsSuch) {
  auto operation = make([](const auto&, auto&) {});
  http_.reply(200);                 // BEGIN
  http_.reply(200);                 // END
  http_.fail("Engine went away");   // the session's DELETE
  http_.fail("Engine still away");  // the WARNING line about it
  operation->run("op-7");
  // The failed DELETE is first reported as a WARNING line to the engine. That line fails too, and
  // its error, "still away", is the one that reaches the console.
  EXPECT_EQ(console_.str(),
            "ERROR: Error closing the engine session of operation op-7: Engine still away\n");
}

TEST_F(OperationRun, AnAbandonedOperationReportsItsClosingFailures) {
  auto operation = make([](const auto&, auto&) { FAIL() << "an abandoned operation never runs"; });
  // Abandoning sends no BEGIN, so the first failure already meets END.
  http_.fail("Engine went away");   // END
  http_.fail("Engine went away");   // the session's DELETE
  http_.fail("Engine still away");  // the WARNING line about it
  operation->abandon("op-8");
  // A failing END must not keep the session from being closed, hence two errors in this order.
  EXPECT_EQ(console_.str(),
            "ERROR: Error ending operation op-8: Engine went away\n"
            "ERROR: Error closing the engine session of operation op-8: Engine still away\n");
}

TEST(WorkDescription, SecretsAreMasked) {
  // Secrets stand at the top level and inside server, so masking has to go into nested objects.
  // The values differ in length, yet each is replaced by the same row of asterisks, which gives no
  // length away.
  const WorkDescription work{
      "deploy_and_update",
      "ModuleManager",
      {{"file_name", "a.fmp12"},
       {"server", {{"host", "prod"}, {"password", "pw"}, {"admin_token", "t"}}},
       {"ear_key", "k"},
       {"api_key", "a"}}};
  EXPECT_EQ(
      describe(work),
      R"(ModuleManager.deploy_and_update {"file_name":"a.fmp12","server":{"host":"prod","password":"*********",)"
      R"("admin_token":"*********"},"ear_key":"*********","api_key":"*********"})");
  // Without arguments nothing follows the name, neither a space nor empty braces.
  EXPECT_EQ(describe({"add_project", "ProjectManager", {}}), "ProjectManager.add_project");
}

}  // namespace
}  // namespace quarn::ops
