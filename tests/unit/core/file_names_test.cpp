/*
 * Checks string rules for file names with tables of inputs and expected answers: which names are
 * plain, which paths climb to a parent folder, and how names for branches and clones are derived.
 * No file is touched. The derived names build on the name without its extension, so they share its
 * rule of one exact cut and its refusal of a name with nothing left.
 */
#include "core/file_names.h"

#include <gtest/gtest.h>

#include "support/error_text.h"

namespace quarn {
namespace {

TEST(FileNames, APlainNameIsOnePathPartWithoutControls) {
  // Names are std::string so that the row built with length 3 keeps its NUL byte. The bytes C2 85
  // are U+0085 in UTF-8, a control character above ASCII, while the two-byte letters in "Café Zoë"
  // pass.
  const struct {
    std::string name;
    std::string fault;  // empty: plain
  } cases[] = {
      {"Invoices.fmp12", ""},
      {"Café Zoë", ""},
      {"..hidden", ""},
      {"a..b", ""},
      {"", "must not be empty"},
      {".", "must not be \".\" or \"..\""},
      {"..", "must not be \".\" or \"..\""},
      {"a/b", "must not contain \"/\" or \"\\\""},
      {"a\\b", "must not contain \"/\" or \"\\\""},
      {"/", "must not contain \"/\" or \"\\\""},
      {"a\nb", "must not contain control characters"},
      {std::string("a\0b", 3), "must not contain control characters"},
      {"tab\t", "must not contain control characters"},
      {"c1\xc2\x85", "must not contain control characters"},
  };
  for (const auto& c : cases) {
    // Both functions must agree on each row: a name is plain exactly when there is no fault, which
    // value_or turns into the table's empty text.
    EXPECT_EQ(plain_name_fault(c.name).value_or(""), c.fault) << c.name;
    EXPECT_EQ(is_plain_name(c.name), c.fault.empty()) << c.name;
  }
}

TEST(FileNames, AParentFolderPartIsFoundBetweenEitherSeparator) {
  // A part counts only when it is exactly two dots, bounded by a slash, a backslash or an end of
  // the text. So "..b", "b.." and "..." do not count, and mixed separators do not hide a "..".
  const std::pair<std::string, bool> cases[] = {
      {"filelinux:/opt/FileMaker/FileMaker Server/Data/Databases/", false},
      {"", false},
      {"..", true},
      {"../x", true},
      {"a/../b", true},
      {"a/..", true},
      {"filewin:/C:/x\\..\\y", true},
      {"C:\\Data\\..", true},
      {"a/..b/c", false},
      {"a/b../c", false},
      {"a/.../c", false},
      {"a/./c", false},
  };
  for (const auto& [path, climbs] : cases) EXPECT_EQ(has_parent_folder_part(path), climbs) << path;
}

TEST(FileNames, OneTrailingFmp12IsStrippedAndAnEmptyNameRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"Invoices.fmp12", "Invoices"},
      {"Invoices", "Invoices"},
      {"Invoices.fmp12.fmp12", "Invoices.fmp12"},
      {"Invoices.fmp12.bak", "Invoices.fmp12.bak"},
      {"Invoices.FMP12", "Invoices.FMP12"},
      {"a.fmp12", "a"},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(without_fmp12_extension(name), stem) << name;
  EXPECT_EQ(testing::error_text([] { without_fmp12_extension(".fmp12"); }),
            "The file name \".fmp12\" has no name before .fmp12");
  // An empty name meets the same refusal as a bare extension, though nothing was cut from it.
  EXPECT_EQ(testing::error_text([] { without_fmp12_extension(""); }),
            "The file name \"\" has no name before .fmp12");
}

TEST(FileNames, BranchedFilesAndClonesAreNamedFromTheNameWithoutItsExtension) {
  EXPECT_EQ(branched_file_name("Invoices.fmp12", "feature"), "Invoices_feature.fmp12");
  // One extension is cut and a new one added after the branch: "Invoices.fmp12.fmp12" becomes
  // "Invoices.fmp12", then "Invoices.fmp12_feature.fmp12".
  EXPECT_EQ(branched_file_name("Invoices.fmp12.fmp12", "feature"), "Invoices.fmp12_feature.fmp12");
  EXPECT_EQ(branched_file_name("Invoices", "feature"), "Invoices_feature.fmp12");
  EXPECT_EQ(clone_file_name("Invoices.fmp12"), "Invoices_clone.fmp12");
  EXPECT_EQ(clone_file_name("Sales.FMP12"), "Sales.FMP12_clone.fmp12") << "the cut is exact";
  EXPECT_EQ(testing::error_text([] { clone_file_name(".fmp12"); }),
            "The file name \".fmp12\" has no name before .fmp12");
}

}  // namespace
}  // namespace quarn
