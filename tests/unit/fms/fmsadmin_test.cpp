/*
 * Tests Fmsadmin with a scripted command runner and a fake clock, so retries and pauses are
 * checked as exact counts and durations without real waiting. Each reply is registered for a full
 * command line, and several replies for one command are served in turn, the last one serving
 * further runs too. Opening and closing first read the file's status, skip the command when
 * nothing needs doing, and otherwise repeat it in rounds. The helpers of the fixture build the
 * command lines that the tests register and count.
 */
#include "fms/fmsadmin.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/recording_activity_log.h"

namespace quarn::fms {
namespace {

using namespace std::chrono_literals;
using Line = testing::RecordingActivityLog::Line;

// The path contains spaces but stays a single element of the argument list, so it needs no
// quoting.
const std::string kFmsadmin = "/opt/FileMaker/FileMaker Server/Database Server/bin/fmsadmin";
const AdminCredentials kAdmin{"admin", "pw"};

// Gives the header and one data row, the two rows that the status parser demands. With "A.fmp12"
// and "Closed" the row reads "7 A.fmp12 0 1MB Closed fmapp No".
std::string status_output(std::string_view name, std::string_view status) {
  return "ID File Clients Size Status Enabled Extended Privileges Encrypted\n"
         "7 " +
         std::string(name) + " 0 1MB " + std::string(status) + " fmapp No\n";
}

class FmsadminTest : public ::testing::Test {
 protected:
  process::Command status_command(const std::string& file = "A.fmp12") {
    return {kFmsadmin, "STATUS", "FILE", "-u", "admin", "-p", "pw", file};
  }
  // The key goes between the file name and -y. An empty key is still a key: it adds --key followed
  // by an empty argument, which differs from passing none.
  process::Command open_command(std::optional<std::string> key = std::nullopt) {
    process::Command open{kFmsadmin, "open", "-u", "admin", "-p", "pw", "A.fmp12"};
    if (key) open.insert(open.end(), {"--key", *key});
    open.push_back("-y");
    return open;
  }
  // The force flag comes after -y; the order matters because commands are compared element by
  // element.
  process::Command close_command(bool force = false) {
    process::Command close{kFmsadmin, "close", "-u", "admin", "-p", "pw", "A.fmp12", "-y"};
    if (force) close.push_back("-f");
    return close;
  }
  // Counts runs whose whole argument list is equal, so an open with a key is not counted as an
  // open without one.
  size_t runs_of(const process::Command& command) {
    size_t count = 0;
    for (const auto& run : runner_.runs()) count += run.command == command;
    return count;
  }

  testing::FakeCommandRunner runner_;
  testing::FakeClock clock_;
  // Takes the runner and the clock, so it has to be declared after both.
  Fmsadmin fmsadmin_{runner_, clock_, kFmsadmin};
};

TEST_F(FmsadminTest, StatusRetriesFourTimesWithTenSecondLimits) {
  // Two kinds of failed attempt come first: exit status 0 with no output, then a non-zero exit
  // status. Both are retried, and the third reply ends the loop after two pauses of one second.
  runner_.reply(status_command(), {"", 0});
  runner_.reply(status_command(), {"Error: 10502 (Host unreachable)", 10502});
  runner_.reply(status_command(), {status_output("A.fmp12", "Normal"), 0});
  const HostedFileStatus status = fmsadmin_.check_fmp12_status(kAdmin, "A.fmp12");
  // The row says "Normal"; the parsed status is in lower case.
  EXPECT_EQ(status.status, "normal");
  EXPECT_EQ(status.file, "A.fmp12");
  ASSERT_EQ(runner_.runs().size(), 3u);
  for (const auto& run : runner_.runs()) EXPECT_EQ(run.options.timeout, 10s);
  EXPECT_EQ(clock_.pauses(), (std::vector<Clock::Duration>{1s, 1s}));
}

TEST_F(FmsadminTest, StatusFailuresAfterFourRuns) {
  runner_.reply(status_command(), {"Error: 9 (Access denied)", 9});
  EXPECT_THROW(
      {
        try {
          fmsadmin_.check_fmp12_status(kAdmin, "A.fmp12");
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(),
                       "Error checking status of A.fmp12. Make sure the file exists and the "
                       "credentials are correct.");
          // Rethrown so that the surrounding EXPECT_THROW still sees the exception after its text
          // has been checked.
          throw;
        }
      },
      Error);
  EXPECT_EQ(runner_.runs().size(), 4u);
  // There is a pause after the last failed run as well, hence four pauses for four runs.
  EXPECT_EQ(clock_.pauses(), (std::vector<Clock::Duration>{1s, 1s, 1s, 1s}));

  // Status 0 with nothing printed four times: the empty output is not two rows.
  testing::FakeCommandRunner empty_runner;
  // Uses a runner of its own, because runner_ already holds an error reply for the same command
  // and four recorded runs.
  Fmsadmin empty_fmsadmin(empty_runner, clock_, kFmsadmin);
  empty_runner.reply(status_command(), {"", 0});
  try {
    empty_fmsadmin.check_fmp12_status(kAdmin, "A.fmp12");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // Compares only the end of the message: "Output: ['']" is 12 characters long. A message
    // shorter than that would make substr throw.
    EXPECT_EQ(std::string(e.what()).substr(std::string(e.what()).size() - 12), "Output: ['']");
  }
  EXPECT_EQ(empty_runner.runs().size(), 4u);
}

TEST_F(FmsadminTest, UnsafeFileNamesAreRefusedBeforeAnyCommand) {
  // Covers path separators of both kinds, a leading dash that a command line would read as an
  // option, the empty name and the two dot names. Each must be refused by status, open and close
  // alike.
  for (const char* name : {"../A.fmp12", "dir/A.fmp12", "a\\b.fmp12", "-y", "", ".", ".."}) {
    EXPECT_THROW(fmsadmin_.check_fmp12_status(kAdmin, name), Error) << name;
    EXPECT_THROW(fmsadmin_.open_fmp12(kAdmin, name), Error) << name;
    EXPECT_THROW(fmsadmin_.close_fmp12(kAdmin, name), Error) << name;
  }
  EXPECT_TRUE(runner_.runs().empty());
}

TEST_F(FmsadminTest, OpenAnAlreadyOpenFileRunsNoOpen) {
  runner_.reply(status_command(), {status_output("A.fmp12", "Normal"), 0});
  EXPECT_TRUE(fmsadmin_.open_fmp12(kAdmin, "A.fmp12"));
  EXPECT_EQ(runs_of(open_command()), 0u);
}

TEST_F(FmsadminTest, OpenRetriesUntilNormal) {
  // The first status read finds the file closed. Round one opens it and then reads "Opening",
  // round two opens it again and reads "Normal". That makes two open commands and two pauses of
  // two seconds.
  runner_.reply(status_command(), {status_output("A.fmp12", "Closed"), 0});
  runner_.reply(status_command(), {status_output("A.fmp12", "Opening"), 0});
  runner_.reply(status_command(), {status_output("A.fmp12", "Normal"), 0});
  runner_.reply(open_command("k"), {"File Opened: A.fmp12", 0});
  EXPECT_TRUE(fmsadmin_.open_fmp12(kAdmin, "A.fmp12", "k"));
  EXPECT_EQ(runs_of(open_command("k")), 2u);
  EXPECT_EQ(clock_.pauses(), (std::vector<Clock::Duration>{2s, 2s}));
}

TEST_F(FmsadminTest, OpenFailuresNameTheReason) {
  struct Case {
    std::optional<std::string> key;
    std::string open_output;
    std::string expected;
  };
  const std::string refusal =
      "Error: 20408 Fail to open encrypted database. The correct password must be supplied "
      "with the --key option.";
  // The same refusal from the tool gives two messages, depending on whether a key was passed: none
  // means no key was specified, while "wrong" or an empty key means an incorrect one. Other output
  // becomes the error text as it stands.
  const Case cases[] = {
      {std::nullopt, refusal, "No encryption key specified for module"},
      {"wrong", refusal, "Incorrect encryption key"},
      {"", refusal, "Incorrect encryption key"},
      {std::nullopt, "Error: 802 (Unable to open file)", "Error: 802 (Unable to open file)"},
  };
  for (const Case& c : cases) {
    // A new runner for each case keeps the run count below limited to that case.
    testing::FakeCommandRunner runner;
    testing::FakeClock clock;
    Fmsadmin fmsadmin(runner, clock, kFmsadmin);
    runner.reply(status_command(), {status_output("A.fmp12", "Closed"), 0});
    runner.reply(open_command(c.key), {c.open_output, 1});
    try {
      fmsadmin.open_fmp12(kAdmin, "A.fmp12", c.key);
      ADD_FAILURE() << "no error for " << c.expected;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
    }
    // Each round is one open and one status read, so the total is 1 + 3 * 2 = 7 runs.
    EXPECT_EQ(runner.runs().size(), 1u + 3u * 2u) << "one status read, then three rounds";
  }
}

TEST_F(FmsadminTest, CloseAClosedFileRunsNoClose) {
  runner_.reply(status_command(), {status_output("A.fmp12", "Closed"), 0});
  EXPECT_TRUE(fmsadmin_.close_fmp12(kAdmin, "A.fmp12"));
  EXPECT_EQ(runs_of(close_command()), 0u);
}

TEST_F(FmsadminTest, CloseThatNeverSucceedsAnswersFalseAfterItsAttempts) {
  runner_.reply(status_command(), {status_output("A.fmp12", "Normal"), 0});
  runner_.reply(close_command(true), {"Error: 1 (clients)", 1});
  // The arguments are three attempts and force. Running out of attempts gives false, whereas a
  // failed open throws.
  EXPECT_FALSE(fmsadmin_.close_fmp12(kAdmin, "A.fmp12", 3, true));
  EXPECT_EQ(runs_of(close_command(true)), 3u);
  // As with the status check, the last attempt is followed by a pause too.
  EXPECT_EQ(clock_.pauses(), (std::vector<Clock::Duration>{2s, 2s, 2s}));
}

TEST_F(FmsadminTest, RemoveReportsOnTheActivityLog) {
  // Here the file name comes before the credentials, unlike in the other commands that name a
  // file.
  const process::Command remove{kFmsadmin, "REMOVE", "A.fmp12", "-u", "admin", "-p", "pw", "-y"};
  testing::RecordingActivityLog activity;
  runner_.reply(remove, {"File Removed", 0});
  fmsadmin_.fmsadmin_remove_file("A.fmp12", kAdmin, activity);
  EXPECT_EQ(activity.lines(), (std::vector<Line>{{"INFO", "Successfully removed A.fmp12", false}}));

  testing::FakeCommandRunner failing;
  Fmsadmin fmsadmin(failing, clock_, kFmsadmin);
  failing.reply(remove, {"Error: 802", 802});
  testing::RecordingActivityLog failures;
  EXPECT_THROW(fmsadmin.fmsadmin_remove_file("A.fmp12", kAdmin, failures), Error);
  // A failed removal leaves two ERROR lines, in this order, in addition to the exception.
  EXPECT_EQ(
      failures.lines(),
      (std::vector<Line>{{"ERROR", "Error removing A.fmp12", false},
                         {"ERROR", "Error removing A.fmp12: Error removing A.fmp12", false}}));
}

TEST_F(FmsadminTest, ListingAndCredentialCheckNeverThrow) {
  const process::Command list{kFmsadmin, "list", "files", "-u", "admin", "-p", "pw"};
  runner_.reply(list, {"A.fmp12\nB.fmp12", 0});
  EXPECT_EQ(fmsadmin_.fmsadmin_list_files(kAdmin),
            (std::vector<std::string>{"A.fmp12", "B.fmp12"}));
  // No further reply is registered: the credential check runs the same list command and judges by
  // whether it succeeds.
  EXPECT_TRUE(fmsadmin_.fmsadmin_check_creds(kAdmin));

  testing::FakeCommandRunner refusing;
  Fmsadmin denied(refusing, clock_, kFmsadmin);
  refusing.reply(list, {"Error: 9 (Access denied)", 9});
  EXPECT_FALSE(denied.fmsadmin_check_creds(kAdmin));

  testing::FakeCommandRunner missing;
  Fmsadmin absent(missing, clock_, kFmsadmin);
  missing.fail_to_start(list);
  // A tool that cannot be started gives no value at all, which callers can tell apart from a list
  // without files.
  EXPECT_EQ(absent.fmsadmin_list_files(kAdmin), std::nullopt);
  EXPECT_FALSE(absent.fmsadmin_check_creds(kAdmin));
}

}  // namespace
}  // namespace quarn::fms
