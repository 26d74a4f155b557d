/*
 * Runs the name and folder checks over tables of inputs, comparing the exact refusal text, then
 * pins the file names derived for branches and clones. The checks share one signature, a label and
 * a value, so one helper drives them all and the label reappears in each message.
 */
#include "dev/name_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_text.h"

namespace quarn::dev {
namespace {

// One input of a check and the refusal it gets ("": none).
struct Case {
  std::string input;
  std::string error;
};

// Takes the check as a plain function pointer. An empty expected error stands for error_text's "no
// error".
void expect_checked(void (*check)(std::string_view, std::string_view), std::string_view what,
                    const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string error = testing::error_text([&] { check(what, c.input); });
    EXPECT_EQ(error, c.error.empty() ? "no error" : c.error) << c.input;
  }
}

// Only "." and ".." are special, so "..." passes. Control bytes appear in messages as \x and two
// hex digits, a tab being \x09. The NUL input needs its explicit length of 5, or the string would
// end at "nul".
TEST(NameRules, APlainNameIsOneNonEmptyPathComponent) {
  expect_checked(check_plain_name, "branch name",
                 {
                     {"feature", ""},
                     {"v1.2 final", ""},
                     {"...", ""},
                     {"", "Invalid branch name: ''"},
                     {".", "Invalid branch name: '.'"},
                     {"..", "Invalid branch name: '..'"},
                     {"a/b", "Invalid branch name: 'a/b'"},
                     {"a\\b", "Invalid branch name: 'a\\b'"},
                     {"tab\there", "Invalid branch name: 'tab\\x09here'"},
                     {std::string("nul\0x", 5), "Invalid branch name: 'nul\\x00x'"},
                     {"del\x7f", "Invalid branch name: 'del\\x7f'"},
                 });
}

TEST(NameRules, AFileNameKeepsSomethingBesidesItsExtension) {
  expect_checked(check_file_name, "module name",
                 {
                     {"Invoices.fmp12", ""},
                     {".fmp12", "Invalid module name: '.fmp12'"},
                     {"a/b.fmp12", "Invalid module name: 'a/b.fmp12'"},
                 });
}

// Separators are allowed here, unlike in plain names. ".." is refused only as a whole component,
// after either slash style, so "..data" passes.
TEST(NameRules, AFolderMustNotClimbOut) {
  expect_checked(check_folder, "file path",
                 {
                     {"filelinux:/opt/FileMaker/FileMaker Server/Data/Databases/", ""},
                     {"/srv/files", ""},
                     {"/srv/..data/", ""},
                     {"filelinux:/opt/../etc/", "Invalid file path: 'filelinux:/opt/../etc/'"},
                     {"/srv/files/..", "Invalid file path: '/srv/files/..'"},
                     {"..\\Windows\\", "Invalid file path: '..\\Windows\\'"},
                     {"", "Invalid file path: ''"},
                     {"/srv/new\nline/", "Invalid file path: '/srv/new\\x0aline/'"},
                 });
}

TEST(NameRules, NamesMadeFromAFileCutOneExtension) {
  EXPECT_EQ(branched_file_name("Invoices.fmp12", "feature"), "Invoices_feature.fmp12");
  // Only the last extension goes: "Invoices.fmp12" remains, then "_feature" and a new ".fmp12" are
  // added.
  EXPECT_EQ(branched_file_name("Invoices.fmp12.fmp12", "feature"), "Invoices.fmp12_feature.fmp12");
  EXPECT_EQ(branched_file_name("Invoices", "feature"), "Invoices_feature.fmp12");
  EXPECT_EQ(clone_file_name("Invoices.fmp12"), "Invoices_clone.fmp12");
  EXPECT_EQ(clone_file_name("Sales.FMP12"), "Sales.FMP12_clone.fmp12") << "the cut is exact";
}

}  // namespace
}  // namespace quarn::dev
