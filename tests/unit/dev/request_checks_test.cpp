/*
 * Table tests for the checks on members of a request. Each check takes the member's name and its
 * value, returns when the value is acceptable and throws otherwise. expect_cases runs one check
 * over a list of rows and compares the whole error text, so the wording and the member name within
 * it are part of what is tested.
 */
#include "dev/request_checks.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/error_text.h"

namespace quarn::dev {
namespace {

using Check = std::function<void(std::string_view member, std::string_view value)>;

struct Case {
  std::string member;
  std::string value;
  std::string refusal;  // "no error" when accepted
};

// Rows do not stop one another: a mismatch is recorded with its value and the loop goes on.
void expect_cases(const Check& check, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(testing::error_text([&] { check(c.member, c.value); }), c.refusal) << c.value;
  }
}

// "Zoë" has to pass although its UTF-8 bytes are above 0x7F, which a signed char would show as
// negative and so below the control character limit. "..\x" is refused for its backslash, as the
// rule about ".." concerns the complete name.
TEST(RequestChecks, NamesArePlainAndTheRefusalNamesTheMember) {
  expect_cases(check_plain_name,
               {
                   {"file.name", "Invoices.fmp12", "no error"},
                   {"branch_name", "feature-1", "no error"},
                   {"module.name", "Zoë", "no error"},
                   {"file.name", "", "file.name must not be empty"},
                   {"branch_name", "..", "branch_name must not be \".\" or \"..\""},
                   {"module_name", "a/b", "module_name must not contain \"/\" or \"\\\""},
                   {"release.target.file.name", "..\\x",
                    "release.target.file.name must not contain \"/\" or \"\\\""},
                   {"file.name", "a\nb", "file.name must not contain control characters"},
               });
}

// A name without an extension is fine, and so is one with text before ".fmp12". Empty input gets
// the same message as in the plain name check, not the one about the extension.
TEST(RequestChecks, AFileNameKeepsSomethingBesidesItsExtension) {
  expect_cases(check_file_name,
               {
                   {"module.name", "Invoices.fmp12", "no error"},
                   {"module.name", "Invoices", "no error"},
                   {"module.name", ".fmp12", "module.name must have a name before \".fmp12\""},
                   {"file.name", "", "file.name must not be empty"},
               });
}

// ".." is refused as a folder between slashes of either kind. Prefixes such as "filelinux:", drive
// letters, spaces and a closing slash are all accepted.
TEST(RequestChecks, FolderPathsNeverClimbOut) {
  expect_cases(
      check_folder_path,
      {
          {"file.path", "filelinux:/opt/FileMaker/FileMaker Server/Data/Databases/", "no error"},
          {"file.path", "filewin:/C:/Program Files/FileMaker/Data/Databases/", "no error"},
          {"file.path", "filelinux:/opt/FileMaker/../../etc/",
           "file.path must not contain a \"..\" folder"},
          {"release.target.file.path", "C:\\Data\\..\\Windows\\",
           "release.target.file.path must not contain a \"..\" folder"},
          {"file.path", "/opt/a\r\n/", "file.path must not contain control characters"},
          {"release.target.file.path", "", "release.target.file.path must not be empty"},
      });
}

// One message serves every refusal. A scheme, path, query, fragment, user part or white space
// would each change the meaning of a URL built around the value.
TEST(RequestChecks, AServerUrlIsAHostWithAnOptionalPortOnly) {
  const std::string refusal =
      "server.url must be a host name or address with an optional port (host[:port])";
  expect_cases(check_server_url, {
                                     {"server.url", "localhost", "no error"},
                                     {"server.url", "fms.example.com:443", "no error"},
                                     {"server.url", "10.0.0.7", "no error"},
                                     {"server.url", "", refusal},
                                     {"server.url", "https://fms.example.com", refusal},
                                     {"server.url", "fms.example.com/fmi", refusal},
                                     {"server.url", "fms.example.com?a=1", refusal},
                                     {"server.url", "fms.example.com#a", refusal},
                                     {"server.url", "admin:pw@fms.example.com", refusal},
                                     {"server.url", "fms example.com", refusal},
                                     {"server.url", "fms.example.com\n", refusal},
                                 });
}

// Hyphens are optional and letters may be of either case. The complete value must be the UUID: a
// valid one with "../" before it or "/.." after it is refused, since it would name another folder.
TEST(RequestChecks, AMigrationIdIsAUuidThatNamesAFolder) {
  const std::string refusal = "migration.id must be a UUID";
  expect_cases(check_migration_id,
               {
                   {"migration.id", "0f8fad5b-d9cb-469f-a165-70867728950e", "no error"},
                   {"migration.id", "0F8FAD5BD9CB469FA16570867728950E", "no error"},
                   {"migration.id", "", refusal},
                   {"migration.id", "m1", refusal},
                   {"migration.id", "../0f8fad5b-d9cb-469f-a165-70867728950e", refusal},
                   {"migration.id", "0f8fad5b-d9cb-469f-a165-70867728950e/..", refusal},
               });
}

}  // namespace
}  // namespace quarn::dev
