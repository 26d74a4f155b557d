#include "dev/deployment.h"

#include <gtest/gtest.h>

#include "unit/dev/deployment_fixture.h"

namespace quarn::testing {
namespace {

using namespace std::chrono_literals;
using Status = FakeProductionHandler::Status;
using Strings = std::vector<std::string>;

// Has the type in front, as lines() shows it; lines_of() gives the text without the type.
constexpr char kFailureLine[] = "ERROR Error updating Prod.fmp12 on prod.example: ";

TEST_F(DeploymentTest, ASuccessfulMigrationReportsEveryStepAndUpdatesTheVersionOnce) {
  // Three reads are enough: two find the migration running and the third finds it finished, which
  // gives two pauses between them.
  production_.statuses({{51}, {51}, {90}});
  production_.logs({"Start: migrating\nEnd: done"});
  // The downtime is the difference of these times: 1042 - 1000 = 42 s.
  production_.state({{"out_of_service_at", 1000}, {"back_in_service_at", 1042}});

  EXPECT_EQ(deploy(), "no error");

  // The steps name the production file Prod.fmp12, while the success line names the development
  // file Invoices.fmp12.
  EXPECT_EQ(lines(), (Strings{
                         "INFO Initiating update for Prod.fmp12 on prod.example...",
                         "INFO Instantiating migration on target server ...",
                         "REPORT Instantiated module update on target server ",
                         "INFO Deploying clone for data migration...",
                         "REPORT Deployed clone for data migration",
                         "INFO Closing source file for migration...",
                         "REPORT Closed source file for migration",
                         "INFO Moving source file for migration...",
                         "REPORT Moved source file for migration",
                         "INFO Starting data migration...",
                         "REPORT Started data migration",
                         "REPORT Finished data migration",
                         "INFO Finishing update...",
                         "REPORT Updated Invoices.fmp12 successfully",
                         "INFO Production file Prod.fmp12 was out of service for 42 s",
                     }));
  // Ten writes: six for the steps up to 50, one for each of the three status reads, and a closing
  // one that repeats 90. All of them must go to the same record.
  EXPECT_EQ(records_.statuses,
            (Strings{"30 Cloning module...", "40 Initializing...", "41 Deploying clone...",
                     "42 Closing prod file...", "43 Starting migration...", "50 Migrating...",
                     "51 Migrating...", "51 Migrating...", "90 Migration Succeeded",
                     "90 Migration Succeeded"}));
  EXPECT_EQ(records_.record_ids, std::vector<int64_t>(10, 31));
  EXPECT_EQ(records_.versions, Strings{R"(77 "1.0" -> "1.1")"});
  EXPECT_EQ(records_.lines, (Strings{"Start: migrating", "End: done"}));
  // The migration's id names the folder, which keeps the clones of different migrations apart.
  EXPECT_EQ(clones_,
            Strings{"/opt/Quarn/clones/0f8fad5b-d9cb-469f-a165-70867728950e/Invoices_clone.fmp12"});
  // Each status read is followed by a log read, also the one that finds 90, so lines written just
  // before the end are still forwarded.
  EXPECT_EQ(production_.calls(), (Strings{"create", "upload", "close_source", "move_source", "run",
                                          "status", "log", "status", "log", "status", "log"}));
  // The payload goes whole to every JSON step; the first read follows the run at once.
  EXPECT_EQ(production_.bodies()[0], payload());
  EXPECT_EQ(clock_.pauses(), (std::vector<Clock::Duration>{15s, 15s}));
  EXPECT_EQ(printed_.front(), "Initiating update for Invoices.fmp12...");
}

TEST_F(DeploymentTest, AFailedStepEndsTheDeploymentWithItsErrorLine) {
  struct Case {
    std::string step;
    std::string error_line;
    Status status;          // what a status read finds
    Strings last_statuses;  // the last two status writes
    Strings calls;          // after the failed step
  };
  // The calls that follow a failure once closing was tried: cancel, ask for the file's state, open
  // it, read the status. After a failed create or upload the production file was not touched, so
  // those rows expect no calls.
  const Strings give_back = {"kill", "check_file_status", "open_fmp12", "status"};
  // After move_source fails, the closing write carries 42, the code the status read finds,
  // although the last step wrote 43. Without a status read, as for create and upload, the closing
  // write has no code and shows "None".
  const std::vector<Case> cases = {
      {"create",
       "Could not instantiate migration on target server : ",
       {51},
       {"40 Initializing...", "None Update Error"},
       {}},
      {"upload",
       "Could not deploy clone to prod server: ",
       {51},
       {"41 Deploying clone...", "None Update Error"},
       {}},
      {"close_source",
       "Could not close source on target server : ",
       {42},
       {"42 Closing prod file...", "42 Update Error"},
       give_back},
      {"move_source",
       "Could not move source on target server : ",
       {42},
       {"43 Starting migration...", "42 Update Error"},
       give_back},
      // The production side ended the run itself: its code reaches the engine.
      {"run",
       "Could not start data migration on target server : ",
       {81},
       {"50 Migrating...", "81 Update Error"},
       {"status", "kill", "check_file_status", "open_fmp12", "status"}},
  };
  for (const Case& c : cases) {
    records_ = {};
    activity_.clear();
    // Each case gets its own handler on the shared HTTP client, so the replies and calls of one
    // case do not mix with those of the next.
    FakeProductionHandler production(http_);
    production.reply_to(c.step, {500, R"({"message": "refused"})"});
    production.statuses({c.status});
    const std::string error = deploy();
    // A failed upload is reported by its status alone; the JSON steps add the reply's body.
    const std::string expected_error =
        c.step == "upload" ? "500" : R"(500 : {"message": "refused"})";
    EXPECT_EQ(error, expected_error) << c.step;
    // The error appears twice: once in the line of the failed step and once in the line that ends
    // the deployment.
    EXPECT_EQ(lines_of("ERROR"),
              (Strings{c.error_line + expected_error,
                       "Error updating Prod.fmp12 on prod.example: " + expected_error}))
        << c.step;
    const Strings& statuses = records_.statuses;
    // The next check steps back two entries from the end, which needs at least two writes.
    ASSERT_GE(statuses.size(), 2u) << c.step;
    EXPECT_EQ(Strings(statuses.end() - 2, statuses.end()), c.last_statuses) << c.step;
    const Strings& calls = production.calls();
    const auto failed = std::find(calls.begin(), calls.end(), c.step);
    // Stops here if the step was not called, since the range below starts one past it.
    ASSERT_NE(failed, calls.end()) << c.step;
    EXPECT_EQ(Strings(failed + 1, calls.end()), c.calls) << c.step;
    EXPECT_TRUE(records_.versions.empty()) << c.step;
  }
}

// A reply past the client's cap came: what the user reads says so, with the host, and
// never that the connection was lost.
TEST_F(DeploymentTest, AReplyPastTheCapIsNoLostConnection) {
  production_.reply_to("create", {201, std::string(http::kDefaultMaxReplyBytes + 1, ' ')});
  const std::string too_large =
      http::reply_too_large(http::kDefaultMaxReplyBytes) + " from the server prod.example";
  EXPECT_EQ(deploy(), too_large);
  EXPECT_EQ(lines_of("ERROR"),
            (Strings{"Could not instantiate migration on target server : " + too_large,
                     "Error updating Prod.fmp12 on prod.example: " + too_large}));
}

// What the status after the running codes means, read once per poll.
TEST_F(DeploymentTest, TheStatusAfterTheRunningCodesDecidesTheOutcome) {
  struct Case {
    std::vector<Status> statuses;
    std::string error;
    std::string last_status;  // the engine's last status write
    Strings extra_lines;      // activity lines after "REPORT Started data migration"
  };
  const std::string failure = "Migration failed with error: ";
  // Codes 90, 94 and 95 count as success, also when only the script after the migration failed.
  // Codes that belong to no outcome, such as 100, end the run with an error. A missing status or
  // 43 is borne for a few reads, so the row that goes on to 51 and 90 succeeds, while the rows
  // that stay there fail, each with its own text.
  const std::vector<Case> cases = {
      {{{51}, {95}},
       "no error",
       "95 Migration succeded and post migration script succeeded",
       {"REPORT Finished data migration", "INFO Finishing update...",
        "INFO Running post migration script AfterUpdate...",
        "REPORT Post migration script AfterUpdate ran succesfully"}},
      {{{94}},
       "no error",
       "94 Migration succeded, but post migration script failed",
       {"REPORT Finished data migration", "INFO Finishing update...",
        "WARNING Post migration script AfterUpdate failed"}},
      {{{51}, {71}}, "Migration timed out", "71 Migration Timeout", {}},
      {{{73}}, "Migration killed by user", "73 Migration Canceled", {}},
      {{{62}}, "Migration aborted by user", "62 Update Error", {}},
      {{{70}}, failure + "Update Error", "70 Update Error", {}},
      {{{81}}, failure + "Not enough memory available to start migration", "81 Update Error", {}},
      {{{79}},
       failure + "Migration succeded, but post migration script failed, reverted to before "
                 "migration.",
       "79 Update Error",
       {"REPORT Data migration succeded", "INFO Running post migration script...",
        "ERROR Post migration script AfterUpdate failed",
        "WARNING Reverting to before migration..."}},
      {{{100}},
       "Migration ended with status 100, which is neither success nor failure",
       "100 Update Error",
       {}},
      // Starting: no status yet, or a code before the run, for a few reads.
      {{{std::nullopt}, {43}, {51}, {90}},
       "no error",
       "90 Migration Succeeded",
       {"REPORT Finished data migration", "INFO Finishing update..."}},
      {{{std::nullopt}}, "Migration could not be started", "None Update Error", {}},
      {{{43}},
       "Migration ended with status 43, which is neither success nor failure",
       "43 Update Error",
       {}},
  };
  for (const Case& c : cases) {
    records_ = {};
    activity_.clear();
    FakeProductionHandler production(http_);
    production.statuses({});
    for (const Status& status : c.statuses) production.statuses_add(status);
    const std::string error = deploy();
    EXPECT_EQ(error, c.error) << c.last_status;
    EXPECT_EQ(records_.statuses.back(), c.last_status);
    Strings after_run = lines_from("REPORT Started data migration");
    // Drops the marker line itself, so that only what came after it is compared.
    after_run.erase(after_run.begin());
    // Cuts the closing lines off the end, since they are the same for many rows and are checked in
    // other tests. The loop stops at the first line of another kind, so the table lists just what
    // the status caused.
    while (!after_run.empty() &&
           (after_run.back() == "INFO Production file Prod.fmp12 was out of service for 42 s" ||
            after_run.back().starts_with("REPORT Updated") ||
            after_run.back().starts_with("ERROR Error updating") ||
            after_run.back().starts_with("ERROR Could not check"))) {
      after_run.pop_back();
    }
    EXPECT_EQ(after_run, c.extra_lines) << c.last_status;
    // The version is written once for a success and not at all for a failure, even when the data
    // had been migrated before it was reverted.
    EXPECT_EQ(records_.versions.size(), c.error == "no error" ? 1u : 0u) << c.last_status;
  }
}

TEST_F(DeploymentTest, StatusReadsThatFailAreTriedAgainUpToFourTimesInARow) {
  const Status lost = FakeProductionHandler::unreachable();
  // Four lost reads are borne, and the 51 after them starts the count again, so the later lost
  // read is the first of a new row: 4 + 1 = 5 warnings.
  production_.statuses({{51}, lost, lost, lost, lost, {51}, lost, {90}});
  EXPECT_EQ(deploy(), "no error");
  EXPECT_EQ(lines_of("WARNING").size(), 5u);
  EXPECT_TRUE(
      lines_of("WARNING")[0].starts_with("Could not check migration status on target server : "));

  records_ = {};
  activity_.clear();
  // The fifth lost read in a row ends the deployment, so the 90 behind it is not reached. Only the
  // first four give warnings; the fifth becomes the error.
  production_.statuses({{51}, lost, lost, lost, lost, lost, {90}});
  EXPECT_EQ(deploy().find("Lost connection"), 0u);
  EXPECT_EQ(lines_of("WARNING").size(), 4u);
  // The closing write keeps 51, the last code that was read before the connection was lost.
  EXPECT_EQ(records_.statuses.back(), "51 Update Error");
  EXPECT_TRUE(records_.versions.empty());
}

// The engine missing one status write changes nothing on the production side: a running
// migration is still polled, and a finished one still updates the version.
TEST_F(DeploymentTest, AnEngineStatusWriteThatFailsDoesNotChangeTheOutcome) {
  struct Case {
    int failing_write;  // 30, 40, 41, 42, 43 and 50 are writes 1 to 6
    std::string warning;
  };
  // Writes 7 to 9 belong to the three status reads 51, 51 and 90, so these cases lose the first
  // running status and the first 90. The tenth write records 90 again, which is why the last
  // status is right in both.
  for (const Case& c : {Case{7, "Could not record migration status 51: engine unreachable"},
                        Case{9, "Could not record migration status 90: engine unreachable"}}) {
    // This also sets the write counter back to 0 and empties the set of failing writes, so the
    // numbering starts at 1 and the set has to be filled after it.
    records_ = {};
    activity_.clear();
    production_.statuses({{51}, {51}, {90}});
    records_.failing_writes = {c.failing_write};
    EXPECT_EQ(deploy(), "no error") << c.failing_write;
    EXPECT_EQ(lines_of("WARNING"), Strings{c.warning});
    EXPECT_EQ(records_.versions.size(), 1u);
    EXPECT_EQ(records_.statuses.back(), "90 Migration Succeeded");
  }
}

// Once the production side took the run, the migration goes on there whatever the engine
// takes: the report it missed is a warning, and the file is never taken back for it.
TEST_F(DeploymentTest, AnEngineThatMissesTheRunsReportLeavesTheAcceptedRunGoing) {
  production_.statuses({{51}, {90}});
  activity_.refuse("REPORT Started data migration");

  EXPECT_EQ(deploy(), "no error");

  EXPECT_EQ(
      lines_of("WARNING"),
      Strings{"Started data migration, but the engine did not record it: engine unreachable"});
  EXPECT_TRUE(lines_of("ERROR").empty());
  EXPECT_EQ(production_.calls(), (Strings{"create", "upload", "close_source", "move_source", "run",
                                          "status", "log", "status", "log"}));
  EXPECT_EQ(records_.versions.size(), 1u);
  EXPECT_EQ(records_.statuses.back(), "90 Migration Succeeded");
}

// Before the run was asked for, a report the engine missed still ends the deployment, and
// the closed production file is brought back.
TEST_F(DeploymentTest, AnEngineThatMissesAReportBeforeTheRunEndsTheDeployment) {
  production_.statuses({{43}});
  activity_.refuse("REPORT Moved source file for migration");

  EXPECT_EQ(deploy(), "engine unreachable");

  EXPECT_EQ(lines_of("ERROR").front(),
            "Could not move source on target server : engine unreachable");
  const Strings& calls = production_.calls();
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "run"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "kill"), calls.end());
}

TEST_F(DeploymentTest, EachDistinctLogLineIsForwardedOnceUpToTheEndLine) {
  production_.statuses({{51}, {51}, {51}, {90}});
  // Each reply is the whole log so far. The first gives A and B, with the second A dropped; the
  // next one adds only "End: done". C and D come after the end line and are not forwarded.
  production_.logs({"A\nA\nB", "A\nA\nB\nEnd: done\nC", "A\nA\nB\nEnd: done\nC\nD"});
  EXPECT_EQ(deploy(), "no error");
  EXPECT_EQ(records_.lines, (Strings{"A", "B", "End: done"}));
}

// A handler that answers byte ranges sends each byte of the log once: every read asks for
// what follows the last whole line taken, and a line whose "\n" has not come yet waits.
TEST_F(DeploymentTest, EachPollReadsOnlyTheBytesAfterTheLastWholeLine) {
  production_.answer_log_ranges();
  production_.statuses({{51}, {51}, {51}, {90}});
  production_.logs({"A\nB", "A\nB\nC\n", "A\nB\nC\n", "A\nB\nC\nEnd: x\nD"});
  EXPECT_EQ(deploy(), "no error");
  EXPECT_EQ(records_.lines, (Strings{"A", "B", "C", "End: x"}));
  EXPECT_EQ(production_.log_ranges(),
            (Strings{"bytes=0-4194303", "bytes=2-4194305", "bytes=6-4194309", "bytes=6-4194309"}));
  EXPECT_TRUE(lines_of("WARNING").empty());
}

// A log that grew by more than one read's worth between polls is read in parts in one
// poll; lines cut at a part's end are whole in the engine.
TEST_F(DeploymentTest, ALogLargerThanOneReadIsReadInPartsWithItsLinesWhole) {
  std::string log;
  Strings expected;
  for (int i = 0; log.size() < (size_t{9} << 20); ++i) {
    expected.push_back("line " + std::to_string(i) + " " + std::string(990, 'x'));
    log += expected.back() + "\n";
  }
  production_.answer_log_ranges();
  production_.statuses({{51}, {90}});
  production_.logs({log});
  EXPECT_EQ(deploy(), "no error");
  EXPECT_EQ(records_.lines, expected);
  // Three parts in the first poll, each from the end of the last whole line before it; then
  // nothing new once the migration ended.
  const size_t second = log.rfind('\n', (size_t{4} << 20) - 1) + 1;
  ASSERT_EQ(production_.log_ranges().size(), 4u);
  EXPECT_EQ(production_.log_ranges()[1], "bytes=" + std::to_string(second) + "-" +
                                             std::to_string(second + (size_t{4} << 20) - 1));
}

// The tool's last line often has no "\n": it reaches the engine once the migration ended.
TEST_F(DeploymentTest, TheLastLineWithoutItsLineEndIsForwardedWhenTheMigrationEnds) {
  for (const bool ranges : {false, true}) {
    records_ = {};
    FakeProductionHandler production(http_);
    if (ranges) production.answer_log_ranges();
    production.statuses({{51}, {51}, {90}});
    production.logs({"Begin\n\n  Summary  ", "Begin\n\n  Summary  "});
    EXPECT_EQ(deploy(), "no error");
    EXPECT_EQ(records_.lines, (Strings{"Begin", "", "Summary"})) << ranges;
  }
}

TEST_F(DeploymentTest, AnEmptyLogForwardsOneEmptyLineOnce) {
  production_.statuses({{51}, {51}, {90}});
  // Only white space, which is forwarded as one empty line; the later reads find the same text and
  // add nothing.
  production_.logs({"  \n "});
  EXPECT_EQ(deploy(), "no error");
  EXPECT_EQ(records_.lines, Strings{""});
}

// A refused line is offered again at the next poll, before the lines after it; a line the
// engine never takes is given up after a few polls instead of holding back the rest.
TEST_F(DeploymentTest, ALogLineTheEngineDidNotTakeIsSentAgainAtTheNextPollInOrder) {
  const std::string warning = "Could not forward migration log line \"A\": [500] [952]";
  struct Case {
    int failing_lines;
    std::optional<std::string> refused_line;
    Strings forwarded, warnings, errors;
  };
  // In the first case one write fails, so A is warned about once and arrives before B. In the
  // second A is refused four times: three warnings, then the error that gives it up, and B and the
  // end line follow.
  const std::vector<Case> cases = {
      {1, std::nullopt, {"A", "B", "End: done"}, {warning}, {}},
      {0,
       "A",
       {"B", "End: done"},
       {warning, warning, warning},
       {"Gave up forwarding migration log line \"A\" after 4 attempts: [500] [952]"}},
  };
  for (const Case& c : cases) {
    records_ = {};
    activity_.clear();
    // Five running reads leave enough polls for the four attempts at A and for the lines after it.
    production_.statuses({{51}, {51}, {51}, {51}, {51}, {90}});
    production_.logs({"A\nB\nEnd: done"});
    records_.failing_lines = c.failing_lines;
    records_.refused_line = c.refused_line;
    EXPECT_EQ(deploy(), "no error");
    EXPECT_EQ(records_.lines, c.forwarded);
    EXPECT_EQ(lines_of("WARNING"), c.warnings);
    EXPECT_EQ(lines_of("ERROR"), c.errors);
  }
}

TEST_F(DeploymentTest, SecretsOfThePayloadNeverReachTheEngineOrTheConsole) {
  production_.statuses({{51}, {70}});
  // The secrets sit in the middle of log lines, so masking must work inside a text and not just on
  // whole values.
  production_.logs({"opened with prod-file-pw and prod-ear\nEnd: key api-k3y"});
  production_.reply_to("move_source", {200, R"({"message": "moved as prod-admin-pw"})"});
  EXPECT_EQ(deploy(), "Migration failed with error: Update Error");
  EXPECT_EQ(records_.lines, (Strings{"opened with ********* and *********", "End: key *********"}));

  records_ = {};
  activity_.clear();
  printed_.clear();
  // A failing reply that echoes secrets of the payload passes into the error text, which reaches
  // both the activity log and the console.
  production_.reply_to("run", {500, R"({"message": "dev-file-pw dev-ear api-k3y"})"});
  production_.statuses({{50}});
  deploy();
  for (const std::string& line : lines()) {
    for (const char* secret : {"dev-file-pw", "dev-ear", "api-k3y", "prod-admin-pw"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  // The loop below would pass on an empty console without proving anything.
  ASSERT_FALSE(printed_.empty());
  for (const std::string& line : printed_) {
    for (const char* secret : testing::kDeploymentSecrets) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  // Comparing the whole text shows that just the secrets are replaced and the rest of the reply
  // stays readable.
  EXPECT_EQ(
      lines_of("ERROR").back(),
      R"(Error updating Prod.fmp12 on prod.example: 500 : {"message": "********* ********* *********"})");
}

// A secret that is also a piece of common words ("in", "at") is masked where a line quotes
// the production side, never in the lines' own texts.
TEST_F(DeploymentTest, ShortSecretsNeverRewriteTheLinesOwnWords) {
  Json body = payload();
  body["prod"]["file"]["password"] = "in";
  body["dev"]["file"]["password"] = "at";
  production_.reply_to("run", {500, R"({"message": "in at once"})"});
  production_.statuses({{50}});

  EXPECT_EQ(deploy(body), R"(500 : {"message": "in at once"})");

  // The reply is the only text that holds the secrets; every other line reads as written.
  const std::string quote = R"(500 : {"message": "********* ********* once"})";
  for (const std::string& line : lines()) {
    if (line.find("*********") != std::string::npos) {
      EXPECT_TRUE(line.ends_with(quote)) << line;
    }
  }
  EXPECT_EQ(lines()[1], "INFO Instantiating migration on target server ...");
  EXPECT_EQ(lines_of("ERROR").front(),
            "Could not start data migration on target server : " + quote);
  EXPECT_EQ(lines_of("ERROR").back(), "Error updating Prod.fmp12 on prod.example: " + quote);
  EXPECT_EQ(lines_of("INFO").back(), "Production file Prod.fmp12 was out of service for 42 s");
}

TEST_F(DeploymentTest, PollingStopsWhenTheMigrationOutrunsItsTimeLimit) {
  // Every read finds the migration still running, so nothing but the time limit can end the
  // polling.
  production_.statuses({{51}});
  EXPECT_EQ(deploy(), "Migration did not finish in time");
  // The tool's 60 minutes, the script's 30 and 10 more; the last read comes at the limit.
  Clock::Duration waited{};
  // The fake clock records its pauses, so their sum is the time waited without the test taking
  // that long.
  for (const Clock::Duration pause : clock_.pauses()) waited += pause;
  EXPECT_EQ(waited, 100min);
  EXPECT_EQ(records_.statuses.back(), "51 Update Error");
  EXPECT_EQ(lines_of("ERROR"),
            Strings{"Error updating Prod.fmp12 on prod.example: Migration did not finish in time"});
}

// The development side sends only what the production side takes: its time limit by the
// production rule, and the five options the migration needs, before anything is cloned.
TEST_F(DeploymentTest, APayloadTheProductionSideWouldRefuseIsRefusedHere) {
  const std::string limit_refusal =
      "migration.max_duration must be a whole number of minutes from 0 to 525600";
  struct Case {
    std::vector<std::string> member;  // under migration
    std::optional<Json> value;        // nothing: the member is left out
    std::string error;                // empty: accepted
    size_t clones;
  };
  const std::vector<Case> cases = {
      {{"max_duration"}, 60.0, "", 1},
      {{"max_duration"}, 0, "", 1},
      {{"max_duration"}, "60", limit_refusal, 1},
      {{"max_duration"}, 1.5, limit_refusal, 1},
      {{"max_duration"}, -1, limit_refusal, 1},
      {{"settings", "ignore_fonts"},
       std::nullopt,
       "The migration payload has no member migration.settings.ignore_fonts",
       0},
      {{"settings", "ignore_valuelists"},
       std::nullopt,
       "The migration payload has no member migration.settings.ignore_valuelists",
       0},
      {{"settings", "rebuild_indexes"},
       "yes",
       "migration.settings.rebuild_indexes must be true or false",
       0},
      {{"settings"}, Json::array(), "migration.settings must be an object", 0},
  };
  for (const Case& c : cases) {
    const std::string what = c.member.back() + " " + (c.value ? c.value->dump() : "left out");
    clones_.clear();
    activity_.clear();
    FakeProductionHandler production(http_);
    production.statuses({{90}});
    Json body = payload();
    Json* parent = &body["migration"];
    for (size_t i = 0; i + 1 < c.member.size(); ++i) parent = &(*parent)[c.member[i]];
    if (c.value) {
      (*parent)[c.member.back()] = *c.value;
    } else {
      parent->erase(c.member.back());
    }
    EXPECT_EQ(deploy(body), c.error.empty() ? "no error" : c.error) << what;
    EXPECT_EQ(clones_.size(), c.clones) << what;
    if (!c.error.empty()) {
      EXPECT_TRUE(production.calls().empty()) << what;
    }
  }
}

TEST_F(DeploymentTest, AMigrationRecordIdIsNeededBeforeTheProductionSideIsAsked) {
  Json null_record = payload();
  null_record["migration"]["record_id"] = nullptr;
  EXPECT_EQ(deploy(null_record), "Migration record id is None");
  // The clone is made before the record id is looked at, so it exists although the deployment
  // fails.
  EXPECT_EQ(clones_.size(), 1u);
  // With no record to write to, even the closing error status is left out.
  EXPECT_TRUE(records_.statuses.empty());
  EXPECT_TRUE(production_.calls().empty());
  EXPECT_EQ(
      lines_of("ERROR"),
      (Strings{"Could not instantiate migration on target server : Migration record id is None",
               "Error updating Prod.fmp12 on prod.example: Migration record id is None"}));

  Json no_record = payload();
  // A null id and a missing one fail differently: null gets a sentence of its own, while a missing
  // member is reported by its quoted name.
  no_record["migration"].erase("record_id");
  activity_.clear();
  EXPECT_EQ(deploy(no_record), "'record_id'");
  // The list of clones is not emptied between the two runs, so this counts both.
  EXPECT_EQ(clones_.size(), 2u);
  EXPECT_TRUE(records_.statuses.empty());
  EXPECT_TRUE(production_.calls().empty());
}

TEST_F(DeploymentTest, ABodyWithoutProdFailsWithTheDevelopmentFilesName) {
  Json body = payload();
  body.erase("prod");
  EXPECT_EQ(deploy(body), "'prod'");
  // Without the "prod" part there is no production file or host to name, so the line falls back to
  // the development file. It is the only line, as the failure comes before the opening one.
  EXPECT_EQ(lines(), Strings{"ERROR Error updating Invoices.fmp12: 'prod'"});
  // The record id is still in the payload, so the engine learns of the failure, though there is no
  // code to give.
  EXPECT_EQ(records_.statuses, Strings{"None Update Error"});
  EXPECT_TRUE(clones_.empty());
  EXPECT_EQ(printed_.back(), "Error updating Invoices.fmp12: 'prod'");
}

// The opening and the failure line are for the log's readers, not its viewer.
TEST_F(DeploymentTest, OnlyTheOpeningAndTheFailureLineAreHiddenFromTheViewer) {
  production_.reply_to("run", {500, "{}"});
  production_.statuses({{50}});
  deploy();
  Strings hidden;
  for (const auto& line : activity_.lines()) {
    if (!line.display) hidden.push_back(line.type + " " + line.details);
  }
  // The failed run also writes its own error line, which is not in this list: the viewer still
  // sees which step failed.
  EXPECT_EQ(hidden, (Strings{"INFO Initiating update for Prod.fmp12 on prod.example...",
                             std::string(kFailureLine) + "500 : {}"}));
}

TEST_F(DeploymentTest, AMigrationIdThatIsNoUuidIsRefusedBeforeTheClone) {
  Json body = payload();
  // The id becomes a folder name in the clone's path, and this one would lead out of the clones
  // folder. So it has to be refused before a path is built from it.
  body["migration"]["id"] = "../../etc";
  EXPECT_EQ(deploy(body), "migration.id must be a UUID");
  EXPECT_TRUE(clones_.empty());
}

// After the production file was closed and before the run was accepted, the production
// handler is asked to cancel and the file is opened again with its key.
TEST_F(DeploymentTest, AFailureBetweenCloseAndRunBringsTheProductionFileBack) {
  struct Case {
    http::HttpResponse kill;
    std::string file_status;
    http::HttpResponse open;
    Strings lines;  // from the kill on
    Strings calls;  // from the kill on
  };
  // The first file is found open, so no call to open it follows. A 404 from the cancel means there
  // was nothing to cancel and is only information. A 500 gives a warning but does not keep the
  // deployment from trying to open the file, and a failure to open it is an error line of its own.
  const std::vector<Case> cases = {
      {{200, R"({"message": "Successfully killed migration"})"},
       "normal",
       {200, "{}"},
       {R"(INFO Canceled migration on target server: {"message":"Successfully killed migration"})",
        "REPORT Production file Prod.fmp12 on prod.example is open"},
       {"kill", "check_file_status", "status"}},
      {{404, R"({"message": "Migration not found"})"},
       "closed",
       {200, R"({"message": "FMP12 opened successfully"})"},
       {"INFO No migration to cancel on target server",
        "REPORT Production file Prod.fmp12 on prod.example is open"},
       {"kill", "check_file_status", "open_fmp12", "status"}},
      {{500, R"({"message": "Error killing migration"})"},
       "closed",
       {500, R"({"error": "could not open"})"},
       {R"(WARNING Could not cancel migration on target server : 500 : {"message": "Error killing migration"})",
        R"(ERROR Could not open production file Prod.fmp12 on prod.example again: Error opening Prod.fmp12 on prod.example: 500, {"error": "could not open"})"},
       {"kill", "check_file_status", "open_fmp12", "status"}},
  };
  for (const Case& c : cases) {
    activity_.clear();
    FakeProductionHandler production(http_);
    production.reply_to("move_source", {500, R"({"message": "not moved"})"});
    production.reply_to("kill", c.kill);
    production.reply_to("check_file_status", {200, R"({"status": ")" + c.file_status + "\"}"});
    production.reply_to("open_fmp12", c.open);
    production.statuses({{42}});
    // The outcome of the recovery does not replace the error that made it necessary.
    EXPECT_EQ(deploy(), R"(500 : {"message": "not moved"})");
    const Strings all = lines();
    // Leaving out the first letter finds both "Canceled" and "cancel", whichever line the case
    // gives.
    const auto kill = std::find_if(all.begin(), all.end(), [](const std::string& line) {
      return line.find("ancel") != std::string::npos;
    });
    ASSERT_NE(kill, all.end());
    // Two lines are compared: the result of the cancel and that of opening the file.
    EXPECT_EQ(Strings(kill, kill + 2), c.lines);
    const Strings& calls = production.calls();
    EXPECT_EQ(Strings(std::find(calls.begin(), calls.end(), "kill"), calls.end()), c.calls);
    if (c.file_status == "closed") {
      // The status read is the last call and opening the file comes just before it, so its body is
      // second from the end.
      EXPECT_EQ(production.bodies()[calls.size() - 2]["ear_key"], "prod-ear");
    }
  }
}

TEST_F(DeploymentTest, EveryDeploymentEndsWithTheProductionFilesTimeOutOfService) {
  struct Case {
    std::string failing_step;  // none: the migration succeeds
    Json state;
    std::string line;
    std::string file_status = "closed";  // as found after a failure between close and run
  };
  const std::vector<Case> cases = {
      {"",
       {{"out_of_service_at", 5000}, {"back_in_service_at", 5003}},
       "INFO Production file Prod.fmp12 was out of service for 3 s"},
      {"create", Json::object(), "INFO Production file Prod.fmp12 was out of service for 0 s"},
      // The close was refused and the file found open: it never went out.
      {"close_source", Json::object(), "INFO Production file Prod.fmp12 was out of service for 0 s",
       "normal"},
      // Found closed and opened again, with no time of the close reported.
      {"close_source", Json::object(),
       "WARNING Production file Prod.fmp12 was out of service for an unknown time"},
      {"", Json::object(),
       "WARNING Production file Prod.fmp12 was out of service for an unknown time"},
      // Still out: counted up to now on the development host's clock (one poll pause on).
      {"",
       {{"out_of_service_at", "100 s ago"}},
       "WARNING Production file Prod.fmp12 is out of service, for 115 s so far"},
  };
  for (const Case& c : cases) {
    activity_.clear();
    FakeProductionHandler production(http_);
    production.statuses({{51}, {90}});
    Json state = c.state;
    // The table cannot know the fake clock's time, so a text marks the row whose time is set here
    // to 100 s before now. The 15 s pause between the reads of 51 and 90 then makes it 115 s.
    if (state.contains("out_of_service_at") && state["out_of_service_at"].is_string()) {
      state["out_of_service_at"] =
          std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now().time_since_epoch())
              .count() -
          100;
    }
    production.state(state);
    // An empty step name leaves all replies as they are, and the migration runs to its 90.
    if (!c.failing_step.empty()) production.reply_to(c.failing_step, {500, "{}"});
    production.reply_to("check_file_status", {200, R"({"status": ")" + c.file_status + "\"}"});
    deploy();
    // The downtime line must be the very last, also after the error lines of a failed deployment.
    EXPECT_EQ(lines().back(), c.line) << c.failing_step << " " << c.file_status;
  }
}

// A kill writes 73 first and returns the file after: the deployment waits a few polls for
// the production handler to have it back before it tells the downtime.
TEST_F(DeploymentTest, AKilledMigrationIsFollowedUntilTheFileIsBackInService) {
  const Json out = {{"out_of_service_at", 1000}};
  const Json back = {{"out_of_service_at", 1000}, {"back_in_service_at", 1030}};
  struct Case {
    std::vector<FakeProductionHandler::Status> statuses;
    std::string line;  // how the last line starts
  };
  // In the first case the file comes back on the third read of 73, and 1030 - 1000 gives 30 s. In
  // the second no read reports it back, so the waiting ends after a few polls with a warning that
  // it is still out.
  const std::vector<Case> cases = {
      {{{51, false, out}, {73}, {73}, {73, false, back}},
       "INFO Production file Prod.fmp12 was out of service for 30 s"},
      {{{51, false, out}, {73}}, "WARNING Production file Prod.fmp12 is out of service, for "},
  };
  for (const Case& c : cases) {
    activity_.clear();
    production_.statuses({});
    for (const auto& status : c.statuses) production_.statuses_add(status);
    EXPECT_EQ(deploy(), "Migration killed by user");
    // Only the start is compared, because the second line goes on with a duration that depends on
    // the clock.
    EXPECT_TRUE(lines().back().starts_with(c.line)) << lines().back();
  }
}

}  // namespace
}  // namespace quarn::testing
