// Whole-file replacement seen from other processes: a reader meets the old content or
// the new, never a part, and a failed write leaves no temporary file behind.
#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <iterator>

#include "child_process.h"
#include "core/errors.h"
#include "support/temp_folder.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// True when `file` is all its folder holds: no temporary file is left beside it.
bool alone_in_its_folder(const fs::path& file) {
  const fs::directory_iterator entries(file.parent_path());
  return std::distance(fs::begin(entries), fs::end(entries)) == 1 && fs::exists(file);
}

TEST(AtomicFileAcrossProcesses, ReaderSeesOldOrNewContentWhileAnotherProcessReplacesIt) {
  testing::TempFolder folder;
  const fs::path file = folder.path() / "catalog.json";
  // Sizes far above a pipe or page, and different, so a torn read shows in length or letter.
  const std::string first(300 * 1024, 'a');
  const std::string second(200 * 1024, 'b');
  replace_file_whole(file, first, 0644);

  testing::Pipe go;
  const pid_t writer = testing::start_child([&] {
    go.receive();
    for (int round = 0; round < 200; ++round) {
      replace_file_whole(file, round % 2 == 0 ? second : first, 0644);
    }
    return 0;
  });
  go.send("g");

  int reads = 0, torn = 0, status = 0;
  pid_t ended = 0;
  while (ended == 0) {
    ended = ::waitpid(writer, &status, WNOHANG);
    const std::string seen = testing::TempFolder::read(file);
    ++reads;
    if (seen != first && seen != second) ++torn;
  }
  EXPECT_EQ(ended, writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_TRUE(alone_in_its_folder(file));
}

TEST(AtomicFileAcrossProcesses, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  testing::TempFolder folder;
  const fs::path file = folder.write("state.json", "old");

  // The child may write no file larger than 4 KiB, so writing the new content fails.
  testing::Pipe report;
  const pid_t child = testing::start_child([&] {
    const rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::signal(SIGXFSZ, SIG_IGN);
    try {
      replace_file_whole(file, std::string(64 * 1024, 'n'), 0644);
    } catch (const Error& e) {
      report.send(e.what());
      return 0;
    }
    return 2;
  });
  report.write_end.reset();
  const std::string error = report.receive_all();

  EXPECT_EQ(testing::wait_for_child(child), 0);
  EXPECT_EQ(error.rfind("Cannot replace " + file.string() + ": writing ", 0), 0u) << error;
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  EXPECT_EQ(testing::TempFolder::read(file), "old");
  EXPECT_TRUE(alone_in_its_folder(file));
}

}  // namespace
}  // namespace quarn
