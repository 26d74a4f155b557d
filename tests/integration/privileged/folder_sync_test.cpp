// A move across file systems survives a power loss at any moment only when the new name
// is on disk before the old one goes: the helper must sync the destination folder after
// the rename and before it removes the source, then the source folder. What reaches the
// disk cannot be watched from here, so this binary's own fsync sees each folder synced and
// whether the source still stood at that moment, then passes the call on unchanged.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "privileged/file_helper.h"
#include "support/other_file_system.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct FolderSync {
  fs::path folder;
  bool source_stood;
};

std::atomic<bool> watching = false;
std::mutex watched_mutex;
fs::path watched_source;
std::vector<FolderSync> folder_syncs;

void note_sync(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) return;
  std::error_code error;
  const fs::path folder = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  const std::lock_guard lock(watched_mutex);
  folder_syncs.push_back({folder, fs::exists(watched_source, error)});
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  if (watching) note_sync(fd);
  return real(fd);
}

namespace quarn::privileged {
namespace {

TEST(FolderSyncAcrossDevices, TheNewNameIsOnDiskBeforeTheOldOneGoes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  testing::TempFolder local;
  const testing::OtherFileSystemFolder other(local.path());
  if (other.empty()) GTEST_SKIP() << "no /dev/shm on another file system than " << local.path();
  const fs::path& shm = other.path();
  std::ofstream(shm / "Invoices.fmp12") << "live data";
  FileHelper files({{shm.string(), shm.string(), RootKind::kFixed},
                    {local.path().string(), local.path().string(), RootKind::kFixed}},
                   45990, {{45990, {45990}}});
  {
    const std::lock_guard lock(watched_mutex);
    watched_source = shm / "Invoices.fmp12";
    folder_syncs.clear();
  }
  watching = true;
  files.move((shm / "Invoices.fmp12").string(), (local.path() / "Invoices_source.fmp12").string());
  watching = false;

  const std::lock_guard lock(watched_mutex);
  bool destination_first = false;
  bool source_after = false;
  for (const FolderSync& sync : folder_syncs) {
    if (sync.folder == fs::canonical(local.path()) && sync.source_stood) destination_first = true;
    if (sync.folder == fs::canonical(shm) && !sync.source_stood && destination_first) {
      source_after = true;
    }
  }
  EXPECT_TRUE(destination_first) << "the destination folder synced while the source still stood";
  EXPECT_TRUE(source_after) << "the source folder synced once the source was gone";
  EXPECT_EQ(testing::TempFolder::read(local.path() / "Invoices_source.fmp12"), "live data");
}

}  // namespace
}  // namespace quarn::privileged
