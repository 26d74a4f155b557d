#include "process/open_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

namespace quarn::process {
namespace {

bool is_inheritable(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

// The descriptor numbers a folder of them lists, or nothing when there is no such folder.
std::optional<std::vector<int>> listed_in(const char* folder) {
  DIR* listing = ::opendir(folder);
  if (listing == nullptr) return std::nullopt;
  const int own = ::dirfd(listing);
  std::vector<int> found;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    int fd = -1;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (error == std::errc() && end == name.data() + name.size() && fd != own) found.push_back(fd);
  }
  ::closedir(listing);
  return found;
}

std::vector<int> probed() {
  const long limit = ::sysconf(_SC_OPEN_MAX);
  std::vector<int> found;
  for (int fd = 0; fd < (limit > 0 ? limit : 1024); ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) found.push_back(fd);
  }
  return found;
}

std::vector<int> candidates(DescriptorSource source) {
  switch (source) {
    case DescriptorSource::kProcSelfFd:
      return listed_in("/proc/self/fd").value_or(std::vector<int>{});
    case DescriptorSource::kDevFd:
      return listed_in("/dev/fd").value_or(std::vector<int>{});
    case DescriptorSource::kProbe:
      return probed();
    case DescriptorSource::kBest:
      break;
  }
  if (auto listed = listed_in("/proc/self/fd")) return *listed;
  if (auto listed = listed_in("/dev/fd")) return *listed;
  return probed();
}

}  // namespace

std::vector<int> inheritable_descriptors(int lowest_fd, DescriptorSource source) {
  std::vector<int> found = candidates(source);
  std::erase_if(found, [lowest_fd](int fd) { return fd < lowest_fd || !is_inheritable(fd); });
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace quarn::process
