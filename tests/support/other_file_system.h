// A private folder under /dev/shm for tests of moves across file systems, removed with the
// object; empty() when /dev/shm is missing or on the same file system as `beside`.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quarn::testing {

class OtherFileSystemFolder {
 public:
  explicit OtherFileSystemFolder(const std::filesystem::path& beside) {
    std::string pattern = "/dev/shm/quarn-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    struct stat here {
    }, there{};
    if (::stat(beside.c_str(), &here) == 0 && ::stat(pattern.c_str(), &there) == 0 &&
        here.st_dev != there.st_dev) {
      path_ = pattern;
    } else {
      std::filesystem::remove_all(pattern);
    }
  }
  ~OtherFileSystemFolder() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  OtherFileSystemFolder(const OtherFileSystemFolder&) = delete;
  OtherFileSystemFolder& operator=(const OtherFileSystemFolder&) = delete;

  bool empty() const { return path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quarn::testing
