/*
 * Checks how a Commit fills in its hash, which backup type asks for a clone, how version files are
 * named and which files a commit may delete. The first two tests need nothing but values in
 * memory. The last one works on real files in a temporary folder, where the stored name, the
 * stored path and the commits folder can be made to disagree.
 */
#include "versioning/commit.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/errors.h"
#include "support/temp_folder.h"

namespace quarn::versioning {
namespace {

TEST(Commit, DrawsAHashUnlessOneIsGiven) {
  // This is the shape of a random (version 4) UUID in lower case: the third group starts with 4,
  // the fourth with 8, 9, a or b.
  const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const Commit first({.commit_message = "m"});
  // An empty hash counts as none given, so this commit must draw one just like the first, which
  // leaves the field out.
  const Commit second({.commit_hash = ""});
  for (const Commit* commit : {&first, &second}) {
    const std::string hash = commit->fields().commit_hash.value();
    EXPECT_TRUE(std::regex_match(hash, canonical)) << hash;
    EXPECT_EQ(commit->fields().commit_hash_short, hash.substr(0, 6));
  }
  EXPECT_NE(first.fields().commit_hash, second.fields().commit_hash);
  EXPECT_EQ(first.fields().commit_message, "m");

  const Commit given({.commit_hash = "3f9a1c"});
  EXPECT_EQ(given.fields().commit_hash, "3f9a1c");
  // A short form belongs to a drawn hash only; a given one gets none.
  EXPECT_EQ(given.fields().commit_hash_short, std::nullopt);
}

TEST(Commit, OnlyTheExactTextCloneAsksForAClone) {
  EXPECT_TRUE(Commit({.backup_type = "Clone"}).wants_clone());
  for (const char* type : {"clone", "CLONE", "Backup", ""}) {
    EXPECT_FALSE(Commit({.backup_type = type}).wants_clone()) << type;
  }
  EXPECT_FALSE(Commit({}).wants_clone());
  EXPECT_EQ(version_file_name("Invoices.fmp12", "main", "3f9a1c"), "Invoices_main_3f9a1c.fmp12");
  EXPECT_EQ(version_file_name("Invoices", "main", "3f9a1c"), "Invoices_main_3f9a1c.fmp12");
  EXPECT_THROW(version_file_name(".fmp12", "main", "3f9a1c"), Error) << "no module name left";
}

TEST(Commit, DeletesItsVersionFileOnlyInsideTheCommitsFolder) {
  testing::TempFolder folder;
  const auto commits = folder.path() / "commits";
  const auto version = folder.write("commits/Invoices_main_3f9a1c.fmp12", "v");
  const auto outside = folder.write("keep.fmp12", "k");

  const Commit commit({.commit_hash = "3f9a1c",
                       .commit_filename = "Invoices_main_3f9a1c.fmp12",
                       .commit_filepath = version.string()});
  // This removes the file, so the first case below, with the same name and path, must report it as
  // missing.
  EXPECT_TRUE(commit.delete_version_file(commits));
  EXPECT_FALSE(std::filesystem::exists(version));

  struct Case {
    std::string filename;
    std::string filepath;
    std::string expected_start;
  };
  // The two names with a slash are refused for the name itself; the last has a plain name, and
  // only its path gives it away.
  const Case cases[] = {
      {"Invoices_main_3f9a1c.fmp12", version.string(),
       "File not deleted: No such file or directory: '" + version.string() + "'"},
      {"../keep.fmp12", (commits / "../keep.fmp12").string(),
       "File not deleted: Invalid version file name"},
      {"Invoices_a/b_3f9a1c.fmp12", (commits / "Invoices_a/b_3f9a1c.fmp12").string(),
       "File not deleted: Invalid version file name"},
      {"keep.fmp12", outside.string(), "File not deleted: Version file outside the commits folder"},
  };
  for (const Case& c : cases) {
    const Commit doomed(
        {.commit_hash = "x", .commit_filename = c.filename, .commit_filepath = c.filepath});
    try {
      doomed.delete_version_file(commits);
      ADD_FAILURE() << "no error for " << c.filename;
    } catch (const Error& e) {
      // Searching backwards from position 0 can match only at the start, so this compares a
      // prefix.
      EXPECT_EQ(std::string(e.what()).rfind(c.expected_start, 0), 0u) << e.what();
    }
  }
  EXPECT_TRUE(std::filesystem::exists(outside)) << "nothing outside the commits folder is touched";
}

}  // namespace
}  // namespace quarn::versioning
