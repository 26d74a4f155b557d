#include "privileged/path_rules.h"

#include <gtest/gtest.h>

#include "privileged/refusal.h"

namespace quarn::privileged {
namespace {

const std::vector<Root> kRoots = {
    {"/opt/FileMaker/FileMaker Server/Data/Databases",
     "/opt/FileMaker/FileMaker Server/Data/Databases", RootKind::kFixed},
    {"/opt/Quarn/commits", "/opt/Quarn/commits", RootKind::kFixed},
    {"/tmp", "/private/tmp", RootKind::kCallerTemp},
};

TEST(PathRules, PlacesAcceptedPathsBeneathTheirRoot) {
  struct Case {
    std::string path;
    std::string root;
    std::string temp_folder;
    std::vector<std::string> folders;
    std::string name;
  };
  const Case cases[] = {
      {"/opt/Quarn/commits/A_main_abc123.fmp12",
       "/opt/Quarn/commits",
       "",
       {},
       "A_main_abc123.fmp12"},
      {"/opt/FileMaker/FileMaker Server/Data/Databases/Sales/Sales.fmp12",
       "/opt/FileMaker/FileMaker Server/Data/Databases",
       "",
       {"Sales"},
       "Sales.fmp12"},
      {"/tmp/AbCdEfGhIj123456/Sales.fmp12", "/tmp", "AbCdEfGhIj123456", {}, "Sales.fmp12"},
      {"/tmp/AbCdEfGhIj123456/Backup_2026/Databases/Sales.fmp12",
       "/tmp",
       "AbCdEfGhIj123456",
       {"Backup_2026", "Databases"},
       "Sales.fmp12"},
      // A doubled slash names the same file; a line feed is just a byte of a name.
      {"/opt/Quarn//commits/d\n/pwn", "/opt/Quarn/commits", "", {"d\n"}, "pwn"},
  };
  for (const Case& c : cases) {
    const Location location = locate(c.path, kRoots);
    EXPECT_EQ(location.root->prefix, c.root) << c.path;
    EXPECT_EQ(location.temp_folder, c.temp_folder) << c.path;
    EXPECT_EQ(location.folders, c.folders) << c.path;
    EXPECT_EQ(location.name, c.name) << c.path;
  }
}

TEST(PathRules, RefusesPathsNotStrictlyBeneathARoot) {
  const std::string refused[] = {
      "",
      "relative/Sales.fmp12",
      "/etc/passwd",
      "/opt/Quarn/commits",           // the root itself
      "/opt/Quarn/commits/",          // a folder, not a file name
      "/opt/Quarn/commitsX/a.fmp12",  // a sibling sharing the prefix's text
      "/opt/Quarn/commits/../sudo_utils/rm_with_sudo.sh",
      "/opt/Quarn/commits/./a.fmp12",
      "/opt/Quarn/commits/..",
      "/opt/Quarn/bin/quarn-handler",
      "/tmp/loose.fmp12",                       // directly in /tmp: no caller's folder
      "/tmp/AbCdEfGhIj123456",                  // the temporary folder itself
      "/private/tmp/AbCdEfGhIj123456/a.fmp12",  // only the prefix counts, not where it opens
  };
  for (const std::string& path : refused) {
    EXPECT_THROW(locate(path, kRoots), Refusal) << path;
  }
}

}  // namespace
}  // namespace quarn::privileged
