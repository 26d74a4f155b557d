/*
 * Runs the control command line in-process against a simulated world and checks its exit status,
 * its two output streams and its effect. The fixture puts the world's folder and --direct before
 * the words of a call, then reads the state back through the world's own control interface, so an
 * effect is not judged by the command's own report. Status 0 means the call was done, 1 that the
 * world answered something other than 200, and 2 that the words were wrong and the usage was
 * shown. GoogleTest builds a new fixture for each test, but calls within one test share its world
 * and build on each other.
 */
#include "ctl.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "unit/sim/sim_world_fixture.h"

namespace quarn::sim {
namespace {

class Ctl : public ::testing::Test {
 protected:
  struct Run {
    int status;
    std::string out;
    std::string err;
  };

  // `fms-sim ctl --direct` on the fixture's world.
  Run ctl(std::vector<std::string> words) {
    // The options go in front of the verb, so {"server", "stop"} runs as --world, the folder,
    // --direct, server, stop. The vector is a copy, and the caller's case stays as it was for
    // later messages.
    words.insert(words.begin(), {"--world", (sim_.root() / "world").string(), "--direct"});
    std::ostringstream out, err;
    const int status = run_ctl(words, out, err);
    return {status, out.str(), err.str()};
  }

  Json state() { return sim_.control("GET", "state").body; }

  testing::SimWorld sim_;
};

TEST_F(Ctl, EachVerbBecomesItsControlCallWithItsDefaults) {
  struct Case {
    std::vector<std::string> words;
    std::string pointer;  // where the call leaves its mark in the state
    Json expected;
  };
  // The cases run in order on one world: the second busy call lands at index 1 because the first
  // is still queued at index 0. The later migration call must replace the earlier one whole, since
  // the comparison would fail if "seconds" were left beside "exit_code". Counts arrive as numbers,
  // record ids and codes as text.
  const Case cases[] = {
      {{"busy", "@Files", "12", "2"},
       "/faults/busy/0",
       {{"layout", "@Files"}, {"recordId", "12"}, {"count", 2}, {"code", "301"}}},
      {{"busy", "@Files", "13", "1", "101"}, "/faults/busy/1/code", "101"},
      {{"refuse-logins", "212"}, "/faults/refuse_logins/0", {{"code", "212"}, {"count", 1}}},
      {{"migration", "run"}, "/faults/migration", {{"behaviour", "run"}, {"seconds", 5}}},
      {{"migration", "fail", "7"}, "/faults/migration", {{"behaviour", "fail"}, {"exit_code", 7}}},
      {{"server", "stop"}, "/server/running", false},
      {{"post", "seed/server", R"({"odata_enabled": false})"}, "/server/odata_enabled", false},
  };
  for (const Case& c : cases) {
    const Run run = ctl(c.words);
    EXPECT_EQ(run.status, 0) << c.words[0] << ": " << run.err;
    EXPECT_EQ(state().at(Json::json_pointer(c.pointer)), c.expected) << c.words[0];
  }
}

TEST_F(Ctl, AReplyOtherThan200EndsWithStatus1) {
  const Run run = ctl({"post", "faults/migration", R"({"behaviour": "explode"})"});
  EXPECT_EQ(run.status, 1);
  // The world's own refusal is printed on the normal output, not on the error stream.
  EXPECT_NE(run.out.find("behaviour must be succeed, fail, run or hang"), std::string::npos)
      << run.out;
}

TEST_F(Ctl, AWrongCallChangesNothingAndShowsTheUsage) {
  const Json before = state();
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"busy", "@Files", "12"}, "fms-sim ctl: missing arguments"},
      {{"seed-engine-account", "dev"}, "fms-sim ctl: missing arguments"},
      {{"frobnicate"}, "fms-sim ctl: unknown call 'frobnicate'"},
  };
  for (const auto& [words, failure] : cases) {
    const Run run = ctl(words);
    EXPECT_EQ(run.status, 2) << words[0];
    // Searching backwards from position 0 can match at the very start alone, so the message must
    // come first, directly followed by the usage.
    EXPECT_EQ(run.err.rfind(failure + "\nusage: fms-sim ctl", 0), 0u) << run.err;
  }
  EXPECT_EQ(state(), before);
}

// Every verb's line shows its arguments, and the descriptions start in one column.
TEST_F(Ctl, TheUsageShowsEveryVerbWithItsArguments) {
  const Run help = ctl({"help"});
  EXPECT_EQ(help.status, 0);
  const std::pair<std::string, std::string> lines[] = {
      {"  busy LAYOUT RECORD_ID COUNT [CODE]",
       "the record answers busy (CODE, else 301) COUNT times"},
      {"  reset", "the world as new"},
      {"  migration succeed|fail [EXIT_CODE]|run SECONDS|hang", "how FMDataMigration behaves"},
  };
  // Empty until the first line has been measured; that line is compared with itself and sets the
  // column for the others.
  std::optional<size_t> column;
  for (const auto& [call, description] : lines) {
    // The line break before the call and the blank after it make sure that a whole call at the
    // start of a line is found, not a part of a longer one.
    const size_t start = help.out.find("\n" + call + " ");
    ASSERT_NE(start, std::string::npos) << call << " in\n" << help.out;
    const size_t end = help.out.find('\n', start + 1);
    const std::string line = help.out.substr(start + 1, end - start - 1);
    const size_t at = line.find(description);
    ASSERT_NE(at, std::string::npos) << line;
    // The search starts just behind the call, so an argument shown there but missing from the
    // expected call would be found before the description.
    EXPECT_EQ(line.find_first_not_of(' ', call.size()), at) << "only blanks between: " << line;
    EXPECT_EQ(at, column.value_or(at)) << line;
    column = at;
  }
  const Run bare = ctl({});
  EXPECT_EQ(bare.status, 2);
  // A call without words is wrong, yet shows the same text as help, on the error stream.
  EXPECT_EQ(bare.err, help.out);
}

}  // namespace
}  // namespace quarn::sim
