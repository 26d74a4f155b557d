// The descriptors of this process that a started program would inherit: open and not
// close-on-exec. Where the C library cannot close every descriptor in the child itself
// (posix_spawn_file_actions_addclosefrom_np, glibc's close_range in the child), the spawn
// closes each of these by a file action, so that no program we start holds a descriptor
// of ours. Thread rule: any thread; the list is a snapshot.
#pragma once

#include <vector>

namespace quarn::process {

// Where the list comes from: the first that the system has, or one named for tests.
enum class DescriptorSource {
  kBest,        // /proc/self/fd, else /dev/fd, else kProbe
  kProcSelfFd,  // Linux
  kDevFd,       // macOS and the BSDs
  kProbe,       // every number below sysconf(_SC_OPEN_MAX), asked with fcntl
};

// The open descriptors from `lowest_fd` up that are not close-on-exec, ascending.
std::vector<int> inheritable_descriptors(int lowest_fd,
                                         DescriptorSource source = DescriptorSource::kBest);

}  // namespace quarn::process
