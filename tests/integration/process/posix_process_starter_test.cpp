// Starts real programs through PosixProcessStarter: waiting with a deadline, stopping with
// TERM then KILL, a handle dropped while its program runs, output appended to a file,
// detached starts in a session of their own, and the prefork master's refusal.
#include "process/posix_process_starter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "core/errors.h"
#include "core/unique_fd.h"
#include "process/posix_command_runner.h"
#include "process/reaping_master.h"
#include "support/deadline.h"
#include "support/error_text.h"
#include "support/process_probes.h"
#include "support/temp_folder.h"

namespace quarn::process {
namespace {

using namespace std::chrono_literals;
using quarn::testing::eventually;
using quarn::testing::is_reaped;
using quarn::testing::process_stat;
using quarn::testing::running_members_of_group;
using quarn::testing::TempFolder;
using std::chrono::steady_clock;
namespace fs = std::filesystem;

// Programs are started through the starter or the command runner, and what is reported about them
// is checked against the kernel's view in /proc and against their log files. Where a child must
// first reach a certain point, it prints a word to its log and the test polls for that word, so no
// fixed sleep has to be long enough. A handle from start answers wait_until and stop with an exit
// status, a negated signal number or, while the program runs, nothing. A detached start gives only
// a pid, so its test must end the program itself.
Clock::TimePoint in(Clock::Duration time) { return steady_clock::now() + time; }

StartOptions writing_to(const fs::path& file) {
  StartOptions options;
  options.output_file = file;
  return options;
}

// The descriptors a process holds, by number.
std::set<int> open_descriptors(pid_t pid) {
  std::set<int> fds;
  // The process must still exist, as directory_iterator throws when its folder in /proc cannot be
  // opened.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    fds.insert(std::stoi(entry.path().filename().string()));
  }
  return fds;
}

TEST(PosixProcessStarterTest, WaitReturnsTheStatusOfAProgramThatEndsBeforeTheDeadline) {
  PosixProcessStarter starter;
  const auto process = starter.start({"sh", "-c", "exit 3"});

  // The 30 seconds are an upper bound, not a delay: the shell exits at once.
  EXPECT_EQ(process->wait_until(in(30s)), 3);
  EXPECT_TRUE(is_reaped(process->pid()));
  // This deadline has passed by the time it is looked at and no child is left to collect, so the 3
  // can only come from the handle's memory.
  EXPECT_EQ(process->wait_until(in(0s)), 3) << "a reaped program keeps its status";
  EXPECT_EQ(process->stop(1s), 3);
}

TEST(PosixProcessStarterTest, WaitReturnsNothingWhileTheProgramRunsAndStopEndsItWithTerm) {
  PosixProcessStarter starter;
  const auto process = starter.start({"sleep", "30"});

  EXPECT_EQ(process->wait_until(in(100ms)), std::nullopt);
  // A signal's number comes back negated, which keeps it apart from exit statuses. The grace of 20
  // seconds ends before the sleep of 30 would, so a TERM without effect would show as -SIGKILL and
  // not as a normal end with 0.
  EXPECT_EQ(process->stop(20s), -SIGTERM);
  EXPECT_TRUE(is_reaped(process->pid()));
}

TEST(PosixProcessStarterTest, StopKillsAGroupThatIgnoresTermOnceTheGraceHasPassed) {
  TempFolder folder;
  const fs::path log = folder.path() / "run.log";
  PosixProcessStarter starter;
  // The child sleep inherits the ignored TERM; "ready" comes once the trap is set.
  const auto process =
      starter.start({"sh", "-c", "trap '' TERM; echo ready; sleep 30 & wait"}, writing_to(log));
  // A TERM sent before the trap is set would end the shell at once, with -SIGTERM and no grace to
  // measure.
  ASSERT_TRUE(eventually([&] { return TempFolder::read(log) == "ready\n"; }));
  const auto stop_began = steady_clock::now();

  EXPECT_EQ(process->stop(500ms), -SIGKILL);

  EXPECT_GE(steady_clock::now() - stop_began, 500ms) << "KILL came before the grace passed";
  EXPECT_TRUE(is_reaped(process->pid()));
  // The group bears the shell's pid. The background sleep is a grandchild the test cannot wait
  // for, so its end is polled.
  EXPECT_TRUE(eventually([&] { return running_members_of_group(process->pid()).empty(); }));
}

TEST(PosixProcessStarterTest, ADroppedHandleKillsAndReapsItsRunningProgram) {
  PosixProcessStarter starter;
  // Kept outside the block because the handle is gone when the pid is checked.
  pid_t pid = 0;
  {
    const auto process = starter.start({"sleep", "30"});
    pid = process->pid();
    // Shows that the program did exist; otherwise the check after the block could pass for one
    // that never ran.
    ASSERT_TRUE(process_stat(pid).has_value());
  }
  // Checked without polling: the handle's destructor must have reaped the program before it
  // returned.
  EXPECT_TRUE(is_reaped(pid)) << "the program still runs or stays a zombie";
}

TEST(PosixProcessStarterTest, OutputOfEveryRunIsAppendedToTheFile) {
  TempFolder folder;
  const fs::path log = folder.write("migration.log", "earlier\n");
  PosixProcessStarter starter;

  for (const char* run : {"1", "2"}) {
    // The word after the script becomes $0, so the run's number arrives as $1.
    const auto process =
        starter.start({"sh", "-c", "echo out $1; echo err $1 >&2", "sh", run}, writing_to(log));
    // Each run has ended before the next starts, which fixes the order of the lines in the file.
    ASSERT_EQ(process->wait_until(in(30s)), 0);
  }

  EXPECT_EQ(TempFolder::read(log), "earlier\nout 1\nerr 1\nout 2\nerr 2\n");
}

TEST(PosixProcessStarterTest, TheOutputFileIsCreatedWhenMissing) {
  TempFolder folder;
  const fs::path log = folder.path() / "new.log";
  PosixProcessStarter starter;

  // The temporary handle lives until the end of the full expression, so the wait is over before
  // the handle is dropped.
  ASSERT_EQ(starter.start({"echo", "hi"}, writing_to(log))->wait_until(in(30s)), 0);

  EXPECT_EQ(TempFolder::read(log), "hi\n");
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::others_all, fs::perms::none);
}

TEST(PosixProcessStarterTest, RefusesAnOutputFileThatIsASymbolicLinkOrCannotBeOpened) {
  TempFolder folder;
  const fs::path target = folder.write("target", "kept\n");
  const fs::path link = folder.path() / "link.log";
  // The target exists and is writable, so only the link itself can be the reason for the refusal.
  fs::create_symlink(target, link);
  PosixProcessStarter starter;

  EXPECT_EQ(testing::error_text([&] {
              starter.start({"echo", "hi"}, writing_to(link));
            }),
            "Cannot write the output of echo to " + link.string() +
                ": Too many levels of symbolic links");
  // A missing file is created, but a missing parent folder is not.
  EXPECT_EQ(testing::error_text([&] {
              starter.start({"echo", "hi"}, writing_to(folder.path() / "no/such.log"));
            }),
            "Cannot write the output of echo to " + (folder.path() / "no/such.log").string() +
                ": No such file or directory");
  EXPECT_EQ(TempFolder::read(target), "kept\n");
}

TEST(PosixProcessStarterTest, ThrowsWhenTheProgramCannotStart) {
  PosixProcessStarter starter;
  // A failed start surfaces as an exception from the call itself, not as a status such as 127 read
  // from a handle later.
  EXPECT_EQ(testing::error_text([&] { starter.start({"/no/such/program"}); }),
            "Cannot run /no/such/program: No such file or directory");
  EXPECT_EQ(testing::error_text([&] { starter.start_detached({"/no/such/program"}); }),
            "Cannot run /no/such/program: No such file or directory");
}

TEST(PosixProcessStarterTest, ADetachedProgramRunsInItsOwnSessionWithOnlyTheStandardDescriptors) {
  TempFolder folder;
  const fs::path log = folder.path() / "installer.log";
  // Not close-on-exec: only the spawn's own clean-up keeps it from the child.
  const UniqueFd inheritable(::open("/dev/null", O_RDONLY));
  // With a number of 2 or less it would count among the standard descriptors, and the comparison
  // of open descriptors below would prove nothing.
  ASSERT_GT(inheritable.get(), STDERR_FILENO);
  PosixProcessStarter starter;

  // The exec makes sleep take over the shell's pid, so the KILL below ends the whole program and
  // leaves no child behind.
  const pid_t pid =
      starter.start_detached({"sh", "-c", "echo started; exec sleep 30"}, writing_to(log));

  ASSERT_TRUE(eventually([&] { return TempFolder::read(log) == "started\n"; }));
  const std::optional<testing::ProcessStat> stat = process_stat(pid);
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->session, pid);
  EXPECT_NE(stat->session, ::getsid(0));
  EXPECT_EQ(open_descriptors(pid), (std::set<int>{0, 1, 2}));
  // Input comes from /dev/null, so a read by the program meets the end of file at once.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0"), "/dev/null");
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(eventually([&] { return is_reaped(pid); })) << "nobody reaped the ended program";
}

// In a fork, so that marking the reaping master leaves this test program alone: the mark
// refuses a start in the marked process, and a fork of it (a worker) runs programs.
TEST(ReapingMasterProcessTest, TheMarkedProcessRefusesAndItsForksRunPrograms) {
  const pid_t marked = ::fork();
  ASSERT_GE(marked, 0);
  // Expectations that fail in a fork would not reach this test program, so the child reports
  // through its exit status and leaves by _exit, without running the rest of the tests.
  if (marked == 0) {
    const ReapingMasterScope reaping_master;
    PosixCommandRunner runner;
    const bool refused = testing::error_text([&] { runner.run_command({"true"}); }) ==
                         "Cannot run true in the prefork master: it reaps every child";
    const pid_t worker = ::fork();
    if (worker == 0) ::_exit(runner.run_command({"sh", "-c", "exit 7"}).exit_status == 7 ? 0 : 1);
    const int worker_status = testing::wait_for_child(worker);
    const bool worker_ran = WIFEXITED(worker_status) && WEXITSTATUS(worker_status) == 0;
    ::_exit((refused ? 0 : 1) | (worker_ran ? 0 : 2));
  }
  // Both answers travel as bits of one status: 0 means both held, 1 that the refusal was missing,
  // 2 that the worker failed, 3 both.
  const int status = testing::wait_for_child(marked);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the marked process ran a program";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "a fork of the marked process could not run one";
}

}  // namespace
}  // namespace quarn::process
