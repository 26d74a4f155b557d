// Runs real programs through PosixCommandRunner: output capture, exit statuses, time-outs,
// the child's environment, folder and signal state, background starts and log lines.
#include "process/posix_command_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/logging.h"
#include "support/process_probes.h"

namespace quarn::process {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
namespace fs = std::filesystem;
using quarn::testing::eventually;
using quarn::testing::is_reaped;
using quarn::testing::is_running;
using quarn::testing::open_fd_count;
using quarn::testing::running_members_of_group;

// The folders expected at the end of every child's PATH, in this order.
constexpr std::string_view kSystemTools = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "quarn-runner-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Links in the temporary path are resolved, because a test compares this path with what pwd
    // prints in the child.
    path_ = fs::canonical(pattern);
  }
  ~TempFolder() {
    // The overload with an error code does not throw, as a destructor must not; a folder that
    // cannot be removed is left behind.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened gives an empty string. The tests that read pids from it then keep
// their 0 and stop at ASSERT_GT.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& file, const std::string& text, fs::perms permissions) {
  // The unnamed stream closes the file before the permissions change. Linux refuses to execute a
  // file that is still open for writing ("Text file busy"). The permissions given replace the old
  // ones entirely.
  std::ofstream(file, std::ios::binary) << text;
  fs::permissions(file, permissions);
}

// The text of the quarn::Error the call throws; none when it throws nothing.
std::optional<std::string> error_of(const std::function<void()>& call) {
  // Only quarn::Error is turned into text. Another exception passes through and fails the test,
  // and a call that throws nothing gives nullopt, which equals no expected message.
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return std::nullopt;
}

// Changes our own environment for one test; the tests using it run no other threads.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const char* name, const std::optional<std::string>& value)
      : name_(name) {
    // The old value is copied before set() runs, since setenv may invalidate the pointer that
    // getenv returned. A variable that was not set stays nullopt and is unset again at the end.
    if (const char* old = std::getenv(name)) old_value_ = old;  // NOLINT(concurrency-mt-unsafe)
    set(value);
  }
  ~ScopedEnvironmentVariable() { set(old_value_); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    } else {
      unsetenv(name_);  // NOLINT(concurrency-mt-unsafe)
    }
  }
  // Only the pointer is kept, so the name must outlive this object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_value_;
};

// The signal state of a service thread: every signal blocked, SIGPIPE ignored.
class ServiceSignalState {
 public:
  // A blocked mask and ignored signals both survive fork and exec, so a child inherits them unless
  // the runner resets them. The mask belongs to the calling thread, the SIGPIPE setting to the
  // whole process.
  ServiceSignalState() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_mask_);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_sigpipe_);
  }
  ~ServiceSignalState() {
    sigaction(SIGPIPE, &old_sigpipe_, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  sigset_t old_mask_;
  struct sigaction old_sigpipe_ = {};
};

// The value of a "Name:\tvalue" line of /proc/<pid>/status.
std::string status_field(const std::string& status, const std::string& name) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    // The colon is part of the match, so a longer name with the same beginning is not taken. For
    // "SigBlk:\t0000" the search for the value starts at index 7, the tab, and the text from index
    // 8 is returned. The named line must have a value.
    if (line.rfind(name + ":", 0) == 0) {
      return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    }
  }
  return "(missing)";
}

// Signal n is bit n-1 in the masks of /proc: SIGPIPE, 13, is bit 12 or 0x1000. Signal 64 needs bit
// 63, hence the 64-bit type.
uint64_t signal_bit(int signal_number) { return uint64_t{1} << (signal_number - 1); }

// glibc keeps the signals below SIGRTMIN for itself (32 and 33) and its posix_spawn sets
// them to "ignore" in every child, so that a cancellation meant for the parent's thread
// cannot kill the child; no program is meant to use them.
bool is_reserved_by_the_c_library(int signal_number) {
  return signal_number >= 32 && signal_number < SIGRTMIN;
}

RunOptions with_timeout(std::chrono::milliseconds timeout) {
  RunOptions options;
  options.timeout = timeout;
  return options;
}

RunOptions in_folder(const fs::path& folder) {
  RunOptions options;
  options.cwd = folder;
  return options;
}

struct ShellCase {
  const char* script;
  CommandResult expected;
};

TEST(PosixCommandRunnerProcessTest, ReturnsOutputAndExitStatus) {
  // Standard error is returned only when standard output stayed empty; with both written, the
  // order makes no difference and "out" alone comes back. A child ended by a signal reports the
  // negative signal number, so kill -9 gives -9.
  const ShellCase cases[] = {
      {"echo err >&2", {"err\n", 0}},
      {"echo out; echo err >&2", {"out\n", 0}},
      {"echo err >&2; echo out", {"out\n", 0}},
      {"true", {"", 0}},
      {"exit 3", {"", 3}},
      {"echo failed >&2; exit 7", {"failed\n", 7}},
      {"kill -9 $$", {"", -9}},
      {"kill -15 $$", {"", -15}},
      {"printf 'a\\377b'", {"a\uFFFDb", 0}},  // an invalid byte becomes U+FFFD
  };
  PosixCommandRunner runner;
  for (const ShellCase& c : cases) {
    EXPECT_EQ(runner.run_command({"sh", "-c", c.script}), c.expected) << c.script;
  }
}

TEST(PosixCommandRunnerProcessTest, DrainsMegabytesOnBothStreamsWithoutDeadlock) {
  // Standard error first: a runner reading only standard output would block here.
  const std::string script =
      "head -c 4000000 /dev/zero | tr '\\0' e >&2;"
      "head -c 4000000 /dev/zero | tr '\\0' o;"
      "head -c 4000000 /dev/zero | tr '\\0' e >&2";
  PosixCommandRunner runner;

  // The three parts are far larger than a pipe's buffer, so the script can only finish while both
  // pipes are being read. The time-out turns a deadlock into a failed test instead of a hang.
  const CommandResult result = runner.run_command({"sh", "-c", script}, with_timeout(60s));

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output.size(), 4000000u);
  // Eight megabytes of "e" were written as well; they must be drained but must not mix with the
  // output.
  EXPECT_EQ(result.output.find_first_not_of('o'), std::string::npos);
}

TEST(PosixCommandRunnerProcessTest, TimeOutKillsTheWholeProcessGroup) {
  TempFolder folder;
  // Counted before the runner exists, so a pipe end left open after the time-out shows up at the
  // end of the test.
  const size_t fds_before = open_fd_count();
  PosixCommandRunner runner;
  RunOptions options = with_timeout(1000ms);
  options.cwd = folder.path();
  const auto started = steady_clock::now();

  // $$ is the shell, the runner's own child, and $! is the sleep it started. Killing the shell
  // alone would leave the sleep running for 30 seconds.
  const CommandResult result =
      runner.run_command({"sh", "-c", "sleep 30 & echo $$ $! > pids; wait"}, options);

  EXPECT_EQ(result, (CommandResult{"Command timed out", -1}));
  // Well below the 30 seconds of the sleep, so a runner that waited for it fails, yet far above
  // the time-out, so a slow machine passes.
  EXPECT_LT(steady_clock::now() - started, 20s);
  pid_t shell = 0;
  pid_t grandchild = 0;
  std::istringstream(read_file(folder.path() / "pids")) >> shell >> grandchild;
  ASSERT_GT(shell, 0);
  ASSERT_GT(grandchild, 0);
  // The shell is the runner's direct child and must be gone once run_command has returned, so
  // nothing is polled. The sleep has lost its parent and is collected by another process, so its
  // end may come a little later.
  EXPECT_TRUE(is_reaped(shell)) << "the shell was left running or a zombie";
  EXPECT_TRUE(eventually([&] { return !is_running(grandchild); })) << "sleep still runs";
  // The shell's pid serves as the group id, which holds because the child is expected to lead a
  // process group of its own.
  EXPECT_TRUE(eventually([&] { return running_members_of_group(shell).empty(); }));
  EXPECT_EQ(open_fd_count(), fds_before);
}

TEST(PosixCommandRunnerProcessTest, TimeOutAlsoCoversAChildThatClosedItsOutput) {
  PosixCommandRunner runner;
  const auto started = steady_clock::now();

  // Both pipes reach their end at once while the child lives on. A runner that stops watching the
  // clock at end of file would then wait 30 seconds for the exit.
  const CommandResult result =
      runner.run_command({"sh", "-c", "exec >/dev/null 2>&1; sleep 30"}, with_timeout(500ms));

  EXPECT_EQ(result, (CommandResult{"Command timed out", -1}));
  EXPECT_LT(steady_clock::now() - started, 20s);
}

TEST(PosixCommandRunnerProcessTest, ThrowsWhenTheProgramCannotStart) {
  TempFolder folder;
  const fs::path not_executable = folder.path() / "script.sh";
  // Without any execute bit even root may not run the file, so the result does not depend on who
  // runs the test.
  write_file(not_executable, "#!/bin/sh\necho hi\n", fs::perms::owner_read);
  struct Case {
    Command command;
    RunOptions options;
    std::string expected;
  };
  // With a working folder given, the message names it too, because "No such file or directory"
  // alone could mean the program or the folder. The regular file serves twice: as a program it
  // gives "Permission denied", as a folder "Not a directory".
  const Case cases[] = {
      {{"/no/such/program"}, {}, "Cannot run /no/such/program: No such file or directory"},
      {{"no-such-program-quarn", "-p", "x"},
       {},
       "Cannot run no-such-program-quarn: No such file or directory"},
      {{not_executable.string()},
       {},
       "Cannot run " + not_executable.string() + ": Permission denied"},
      {{"pwd"},
       in_folder("/no/such/folder"),
       "Cannot run pwd in /no/such/folder: No such file or directory"},
      {{"pwd"},
       in_folder(not_executable),
       "Cannot run pwd in " + not_executable.string() + ": Not a directory"},
      {{}, {}, "Cannot run an empty command"},
  };
  const size_t fds_before = open_fd_count();
  PosixCommandRunner runner;
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { runner.run_command(c.command, c.options); }), c.expected);
  }
  // Every failed start must have closed whatever it opened for the child.
  EXPECT_EQ(open_fd_count(), fds_before);
}

TEST(PosixCommandRunnerProcessTest, RunsInTheWorkingFolder) {
  TempFolder folder;
  PosixCommandRunner runner;

  EXPECT_EQ(runner.run_command({"pwd"}, in_folder(folder.path())),
            (CommandResult{folder.path().string() + "\n", 0}));
  // Without a working folder the child stays in that of the test process.
  EXPECT_EQ(runner.run_command({"pwd"}), (CommandResult{fs::current_path().string() + "\n", 0}));
}

TEST(PosixCommandRunnerProcessTest, ChildPathEndsWithTheSystemToolFolders) {
  // With a PATH the child gets "/nonexistent-quarn:/usr/local/bin:..."; without one just the list,
  // with no leading colon, since an empty entry would mean the current folder.
  const std::optional<std::string> inherited[] = {"/nonexistent-quarn", std::nullopt};
  PosixCommandRunner runner;
  for (const std::optional<std::string>& path : inherited) {
    const ScopedEnvironmentVariable scoped_path("PATH", path);
    const std::string expected =
        path ? *path + ":" + std::string(kSystemTools) : std::string(kSystemTools);
    // A bare "sh" is found although our own PATH has no /bin (or there is none).
    EXPECT_EQ(runner.run_command({"sh", "-c", "echo \"$PATH\""}),
              (CommandResult{expected + "\n", 0}))
        << path.value_or("(no PATH)");
  }
}

TEST(PosixCommandRunnerProcessTest, BareNameTakesTheFirstExecutableOnThePath) {
  TempFolder folder;
  for (const char* name : {"a", "b", "c"}) fs::create_directory(folder.path() / name);
  const auto executable = fs::perms::owner_read | fs::perms::owner_exec;
  // The first match has no execute bit, so the search must go on past it instead of failing with
  // "Permission denied". Both b and c could run, and b comes first.
  write_file(folder.path() / "a" / "quarn-tool", "#!/bin/sh\necho a\n", fs::perms::owner_read);
  write_file(folder.path() / "b" / "quarn-tool", "#!/bin/sh\necho b\n", executable);
  write_file(folder.path() / "c" / "quarn-tool", "#!/bin/sh\necho c\n", executable);
  const std::string path = (folder.path() / "a").string() + ":" + (folder.path() / "b").string() +
                           ":" + (folder.path() / "c").string();
  const ScopedEnvironmentVariable scoped_path("PATH", path);
  PosixCommandRunner runner;

  EXPECT_EQ(runner.run_command({"quarn-tool"}), (CommandResult{"b\n", 0}));
}

TEST(PosixCommandRunnerProcessTest, ChildStartsWithDefaultSignalState) {
  if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "needs /proc";
  PosixCommandRunner runner;
  CommandResult result;
  {
    // The scope ends right after the command, so the test's own signal state is back before
    // anything is checked.
    const ServiceSignalState service_signals;
    // /proc/self is resolved by cat, so the output describes the child and not the test process.
    result = runner.run_command({"cat", "/proc/self/status"});
  }

  ASSERT_EQ(result.exit_status, 0);
  EXPECT_EQ(status_field(result.output, "SigBlk"), "0000000000000000");
  const uint64_t ignored = std::stoull(status_field(result.output, "SigIgn"), nullptr, 16);
  EXPECT_EQ(ignored & signal_bit(SIGPIPE), 0u) << "SIGPIPE is still ignored";
  for (int signal_number = 1; signal_number <= 64; ++signal_number) {
    if (is_reserved_by_the_c_library(signal_number)) continue;
    EXPECT_EQ(ignored & signal_bit(signal_number), 0u) << "signal " << signal_number;
  }
}

TEST(PosixCommandRunnerProcessTest, ManyThreadsRunCommandsAtOnce) {
  PosixCommandRunner runner;
  std::vector<std::thread> threads;
  // All eight inner vectors exist before the first thread starts, and each thread appends only to
  // its own, so no lock is needed. Resizing the outer vector while they run would break that.
  std::vector<std::vector<CommandResult>> results(8);
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&runner, &results, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string word = std::to_string(t) + "-" + std::to_string(i);
        // The word is passed as $1, the second "sh" being $0. Each word, such as "3-7", occurs
        // once, so output that reached the wrong call is noticed.
        results[t].push_back(runner.run_command({"sh", "-c", "echo \"$1\"", "sh", word}));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (size_t t = 0; t < results.size(); ++t) {
    // Checked with ASSERT because the loop below indexes ten results.
    ASSERT_EQ(results[t].size(), 10u);
    for (int i = 0; i < 10; ++i) {
      const std::string word = std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(results[t][i], (CommandResult{word + "\n", 0}));
    }
  }
}

TEST(PosixCommandRunnerBackgroundTest, StartsInANewSessionInTheWorkingFolder) {
  TempFolder folder;
  PosixCommandRunner runner;
  // Field 6 of /proc/<pid>/stat is the session id; the file appears whole (mv).
  const std::string script =
      "echo $$ $(cut -d' ' -f6 /proc/$$/stat) > session.tmp && mv session.tmp session";

  // The call returns without waiting for the script, so its result is awaited by polling for the
  // file.
  EXPECT_EQ(runner.run_command_backgrounded({"sh", "-c", script}, in_folder(folder.path())),
            "STARTED");

  const fs::path session_file = folder.path() / "session";
  ASSERT_TRUE(eventually([&] { return fs::exists(session_file); }));
  pid_t pid = 0;
  pid_t session = 0;
  std::istringstream(read_file(session_file)) >> pid >> session;
  // Without this an empty file would leave both numbers 0, and the comparison below would pass.
  ASSERT_GT(pid, 0);
  // A session id equal to the pid means that the child leads a new session, apart from the one of
  // the test process.
  EXPECT_EQ(session, pid);
  // The caller gets no pid to wait for, so collecting the ended child is left to the runner.
  EXPECT_TRUE(eventually([&] { return is_reaped(pid); })) << "the ended child stays a zombie";
}

TEST(PosixCommandRunnerBackgroundTest, IgnoresTheTimeOut) {
  TempFolder folder;
  PosixCommandRunner runner;
  // One millisecond is far less than the script's 0.3 seconds; if the time-out applied, "done"
  // would not appear.
  RunOptions options = with_timeout(1ms);
  options.cwd = folder.path();

  EXPECT_EQ(runner.run_command_backgrounded({"sh", "-c", "sleep 0.3; touch done"}, options),
            "STARTED");
  EXPECT_TRUE(eventually([&] { return fs::exists(folder.path() / "done"); }));
}

TEST(PosixCommandRunnerBackgroundTest, ReturnsErrorWhenTheProgramCannotStart) {
  PosixCommandRunner runner;
  // The same failures make run_command throw; a background start reports them as a return value.
  EXPECT_EQ(runner.run_command_backgrounded({"/no/such/program"}), "ERROR");
  EXPECT_EQ(runner.run_command_backgrounded({"pwd"}, in_folder("/no/such/folder")), "ERROR");
  EXPECT_EQ(runner.run_command_backgrounded({}), "ERROR");
}

TEST(PosixCommandRunnerLogTest, LogsCommandsWithSecretsMasked) {
  TempFolder folder;
  const fs::path log_file = folder.path() / "quarn.log";
  logging::open_log_file(log_file);
  PosixCommandRunner runner;

  // The value after -p, --key and -e is masked. The secrets have different lengths but each
  // becomes nine asterisks, so the log does not show how long they were.
  runner.run_command({"echo", "-p", "s3cret-one", "--key", "s3cret-two"});
  runner.run_command_backgrounded({"true", "-e", "s3cret-three"});
  runner.run_command_backgrounded({"/no/such/program", "-p", "s3cret-four"});

  const std::string log = read_file(log_file);
  EXPECT_THAT(log, ::testing::HasSubstr(
                       " - service.modules.module_utils - DEBUG - Running command: ['echo', '-p', "
                       "'*********', '--key', '*********']\n"));
  // A pattern is needed because the pid changes with each run. The two blanks before it are part
  // of the expected text.
  EXPECT_THAT(log,
              ::testing::ContainsRegex(
                  " - service.modules.module_utils - DEBUG - Running command: \\['true', "
                  "'-e', '\\*\\*\\*\\*\\*\\*\\*\\*\\*'\\] in the background with pid  [0-9]+\n"));
  EXPECT_THAT(log, ::testing::HasSubstr(
                       " - service.modules.module_utils - DEBUG - Error running command: "
                       "['/no/such/program', '-p', '*********'] in the background: Cannot run "
                       "/no/such/program: No such file or directory\n"));
  // All four secrets begin alike, so this one check covers each of them in every line of the log,
  // the error line included.
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("s3cret")));
}

}  // namespace
}  // namespace quarn::process
