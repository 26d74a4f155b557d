// The rehearsal of a deployment against a scripted production host: the steps it sends
// and never sends, its polls, its activity lines, and no engine migration record written.
#include <gtest/gtest.h>

#include "dev/deployment.h"
#include "unit/dev/deployment_fixture.h"

namespace quarn::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using Json = nlohmann::ordered_json;

// Adds a rehearsal run to the deployment fixture, sharing its scripted host, clone recorder and
// activity log.
class DeploymentRehearsalTest : public DeploymentTest {
 protected:
  // Runs the rehearsal of the default payload; the error it ended with, or "no error".
  std::string rehearse() {
    // Unlike deploy(), this sets no development account, password or encryption key.
    dev::ModuleFields fields{"UPDATE_FILE"};
    fields.server.emplace(http_, fms::ServerFields{"dev-admin", "dev-admin-pw", "localhost"},
                          printer(), "dev.quarn.test");
    fields.file_name = "Invoices.fmp12";
    fields.file_path = "filelinux:/opt/dbs/";
    const dev::ModuleManager module(std::move(fields), services());
    // records_ is not passed on, as rehearse_deployment takes no migration records; the seams
    // still send clones to clones_ and production requests to http_.
    return error_text([&] { dev::rehearse_deployment(module, payload(), activity_, seams()); });
  }
};

// Builds the rehearsal state that one poll reads. nlohmann turns a braced list of pairs that each
// start with a string into an object, and the default error becomes JSON null.
Json record(const std::string& state, double tool, double predicted, Strings summary,
            Json error = nullptr) {
  return {{"state", state},       {"started_at", 1765800000},
          {"tool_seconds", tool}, {"predicted_out_of_service_seconds", predicted},
          {"summary", summary},   {"error", std::move(error)}};
}

TEST_F(DeploymentRehearsalTest, OutcomesAndTheStepsSent) {
  struct Case {
    std::string name;
    Json ended;
    std::string error;
    Strings last_lines;
  };
  // The second line quotes the production file's password, which must come out masked in the
  // activity lines.
  const Strings summary = {"== Summary ==", "Records not migrated: 0 prod-file-pw"};
  // The report shows whole seconds: 12.4 reads as 12 and 17.1 as 17. A failed rehearsal still
  // forwards its summary, then ends with an ERROR line in place of the REPORT.
  const std::vector<Case> cases = {
      {"succeeded",
       record("succeeded", 12.4, 17.1, summary),
       "no error",
       {"INFO == Summary ==", "INFO Records not migrated: 0 *********",
        "REPORT Rehearsal of Prod.fmp12 on prod.example: the data migration took 12 s; the "
        "production file would be out of service for about 17 s"}},
      {"failed",
       record("failed", 3, 7.7, summary, "Migration failed with return code: 4"),
       "Migration failed with return code: 4",
       {"INFO == Summary ==", "INFO Records not migrated: 0 *********",
        "ERROR Rehearsal of Prod.fmp12 on prod.example failed: Migration failed with return "
        "code: 4"}},
  };
  for (const Case& c : cases) {
    activity_.clear();
    // A new handler for each case starts with no recorded calls, so the exact list below covers
    // this run alone.
    FakeProductionHandler production(http_);
    // Two running states and the final one take three reads, hence three "rehearsal" calls.
    production.rehearsals({record("running", 0, 0, {}), record("running", 0, 0, {}), c.ended});
    EXPECT_EQ(rehearse(), c.error) << c.name;
    const Strings all = lines();
    // Without enough lines, the iterator arithmetic below would step before the start of the
    // vector.
    ASSERT_GE(all.size(), c.last_lines.size()) << c.name;
    EXPECT_EQ(Strings(all.end() - static_cast<std::ptrdiff_t>(c.last_lines.size()), all.end()),
              c.last_lines)
        << c.name;
    // Never a close, a move, a run or a kill; one read per poll until the end.
    EXPECT_EQ(production.calls(),
              (Strings{"create", "upload", "rehearse", "rehearsal", "rehearsal", "rehearsal"}))
        << c.name;
    // The first body is that of "create", which carries the payload whole.
    EXPECT_EQ(production.bodies()[0], payload()) << c.name;
    EXPECT_TRUE(records_.statuses.empty()) << c.name;  // no engine migration record
    EXPECT_TRUE(records_.versions.empty()) << c.name;
  }
  // The folder is quarn_home, "clones" and the migration id. clones_ is not cleared between cases,
  // so back() is the last case's clone.
  EXPECT_EQ(clones_.back(),
            "/opt/Quarn/clones/0f8fad5b-d9cb-469f-a165-70867728950e/Invoices_clone.fmp12");
}

TEST_F(DeploymentRehearsalTest, ARefusedRehearsalIsTheErrorLine) {
  // The 409 answers the request to start, so the run ends with "status : body" as its error and no
  // "rehearsal" poll follows.
  production_.reply_to("rehearse", {409, R"({"message": "Migration m is in progress"})"});
  EXPECT_EQ(rehearse(), R"(409 : {"message": "Migration m is in progress"})");
  EXPECT_EQ(lines_of("ERROR"),
            (Strings{R"(Rehearsal of Prod.fmp12 on prod.example failed: 409 : {"message": )"
                     R"("Migration m is in progress"})"}));
  EXPECT_EQ(production_.calls(), (Strings{"create", "upload", "rehearse"}));
}

}  // namespace
}  // namespace quarn::testing
