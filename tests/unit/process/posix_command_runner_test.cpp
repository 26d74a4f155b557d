/*
 * Runs one table of inherited PATH values through extended_search_path and checks that the five
 * system directories follow whatever was inherited.
 */
#include "process/posix_command_runner.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::process {
namespace {

struct SearchPathCase {
  // Null means that no PATH is set and gives the bare list, while an empty string is still joined
  // and leaves a leading colon.
  const char* inherited;
  std::string expected;
};

TEST(PosixCommandRunnerTest, ExtendsTheInheritedSearchPath) {
  const SearchPathCase cases[] = {
      {nullptr, "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
      {"/opt/tools", "/opt/tools:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
      {"/a:/b", "/a:/b:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
      {"", ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
  };
  for (const SearchPathCase& c : cases) {
    EXPECT_EQ(extended_search_path(c.inherited), c.expected)
        << (c.inherited ? c.inherited : "(no PATH)");
  }
}

}  // namespace
}  // namespace quarn::process
