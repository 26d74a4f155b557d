// The descriptors a started program would inherit, from each source a system may offer.
#include "process/open_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

namespace quarn::process {
namespace {

bool contains(const std::vector<int>& fds, int fd) {
  return std::find(fds.begin(), fds.end(), fd) != fds.end();
}

TEST(OpenDescriptorsTest, EverySourceListsTheInheritableOnesOnly) {
  // The two descriptors differ only in O_CLOEXEC, so that flag alone must decide which one is
  // listed.
  const int inherited = ::open("/dev/null", O_RDONLY);
  const int closed_on_exec = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Also catches a failed open, which gives -1. A number below 3 would be left out by the lower
  // bound used below, whatever its flags.
  ASSERT_GE(inherited, 3);
  ASSERT_GE(closed_on_exec, 3);
  for (const DescriptorSource source : {DescriptorSource::kBest, DescriptorSource::kProcSelfFd,
                                        DescriptorSource::kDevFd, DescriptorSource::kProbe}) {
    // Each source must give the same kind of answer: sorted, and nothing under the given lowest
    // number.
    const std::vector<int> fds = inheritable_descriptors(3, source);
    EXPECT_TRUE(contains(fds, inherited)) << static_cast<int>(source);
    EXPECT_FALSE(contains(fds, closed_on_exec)) << static_cast<int>(source);
    EXPECT_TRUE(std::is_sorted(fds.begin(), fds.end())) << static_cast<int>(source);
    EXPECT_TRUE(std::none_of(fds.begin(), fds.end(), [](int fd) { return fd < 3; }))
        << static_cast<int>(source);
  }
  ::close(inherited);
  ::close(closed_on_exec);
  // The list is read anew on each call, so a closed descriptor is gone from it.
  EXPECT_FALSE(contains(inheritable_descriptors(3), inherited));
}

}  // namespace
}  // namespace quarn::process
