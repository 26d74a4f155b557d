// Lines of several worker processes appending to one log file at once, each far longer
// than any stream buffer: every line in the file must be whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>

#include "core/logging.h"
#include "support/deadline.h"
#include "support/temp_folder.h"

namespace quarn::logging {
namespace {

constexpr int kWriters = 4;
constexpr int kLinesEach = 40;
constexpr size_t kLineLength = 100 * 1024;

// The child's work: long lines of its own letter, then leave without running the
// parent's exit handlers.
[[noreturn]] void write_lines(char letter) {
  auto log = component(kMigration);
  const std::string message(kLineLength, letter);
  for (int i = 0; i < kLinesEach; ++i) log->debug("{}", message);
  ::_exit(0);
}

TEST(LogLines, LongLinesOfConcurrentProcessesStayWhole) {
  testing::TempFolder folder;
  const auto file = folder.path() / "quarn.log";
  open_log_file(file);
  component(kMigration);  // made before the fork, as the service does

  std::vector<pid_t> writers;
  for (int i = 0; i < kWriters; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) write_lines(static_cast<char>('a' + i));
    writers.push_back(pid);
  }
  for (const pid_t pid : writers) {
    const int status = testing::wait_for_child(pid);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::regex head(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - service\.utils\.migration - DEBUG - )");
  std::istringstream lines(testing::TempFolder::read(file));
  std::map<char, int> whole_lines;
  int broken = 0;
  for (std::string line; std::getline(lines, line);) {
    const bool whole =
        line.size() > kLineLength &&
        std::regex_match(line.substr(0, line.size() - kLineLength), head) &&
        line.find_first_not_of(line.back(), line.size() - kLineLength) == std::string::npos;
    if (whole) {
      ++whole_lines[line.back()];
    } else {
      ++broken;
    }
  }
  EXPECT_EQ(broken, 0);
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(whole_lines[static_cast<char>('a' + i)], kLinesEach);
}

}  // namespace
}  // namespace quarn::logging
