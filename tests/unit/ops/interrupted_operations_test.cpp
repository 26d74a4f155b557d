/*
 * Checks how operations left unfinished in the journal are ended, using a scripted engine. A test
 * leaves an entry behind, runs end_interrupted_operations over the journal and compares the lines
 * sent to the engine, the console text and the entry's file. The file is gone after a successful
 * end and stays after a failed one, so the attempt can be repeated.
 */
#include "ops/interrupted_operations.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/fake_command_runner.h"
#include "unit/engine/engine_test_fixture.h"

namespace quarn::ops {
namespace {

namespace fs = std::filesystem;

class InterruptedOperations : public testing::EngineFixture {
 protected:
  // An entry whose process is gone: written, then let go without its END line.
  void leave_orphan(const std::string& id) {
    // The record holds its entry until the closing brace, then lets go without remove(), so the
    // file stays behind unheld.
    const JournalRecord dropped =
        journal_.record({id, "ModuleManager.commit", testing::default_log_refs(), 99});
  }
  void end_them() {
    end_interrupted_operations(journal_,
                               {settings_, http_, runner_, clock_, stream_printer(console_)});
  }

  OperationJournal journal_{folder_.path() / "operations"};
  testing::FakeCommandRunner runner_;
  std::ostringstream console_;
};

TEST_F(InterruptedOperations, EachGetsTheErrorAndItsFinalEndLineAndLeavesTheJournal) {
  leave_orphan("op-1");
  end_them();
  EXPECT_EQ(activity_lines(), (std::vector<std::string>{
                                  "ERROR Operation interrupted: the handler stopped while it ran",
                                  "DEBUG END operation: ModuleManager.commit"}))
      << "no opening lines: the operation's own session announced itself long ago";
  const auto requests = http_.requests();
  // Index 2 is the END line: the sign-in is request 0 and the ERROR line request 1.
  EXPECT_EQ(testing::json_body(requests.at(2))["script"], "_ActivityViewer.final()");
  EXPECT_EQ(requests.back().method, http::Method::kDelete) << "the session is closed";
  EXPECT_EQ(console_.str(),
            "WARNING: Operation op-1 was interrupted: the handler stopped while it ran\n");
  EXPECT_FALSE(fs::exists(journal_.folder() / "op-1.json"));
}

TEST_F(InterruptedOperations, AnOperationTheEngineCannotHearYetIsEndedLater) {
  leave_orphan("op-2");
  http_.fail("Engine unreachable");  // the sign-in
  http_.fail("Engine unreachable");  // the ERROR line about the sign-in
  end_them();
  EXPECT_NE(console_.str().find("ERROR: Cannot end the interrupted operation of "),
            std::string::npos)
      << console_.str();
  EXPECT_TRUE(fs::exists(journal_.folder() / "op-2.json"));

  // Forgets the first attempt's requests, so the lines read below come from the second one. Both
  // scripted failures are used up by now, so this attempt gets through.
  http_.clear_requests();
  end_them();
  EXPECT_EQ(activity_lines().back(), "DEBUG END operation: ModuleManager.commit");
  EXPECT_FALSE(fs::exists(journal_.folder() / "op-2.json"));
}

}  // namespace
}  // namespace quarn::ops
