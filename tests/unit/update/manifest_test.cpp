// The installer manifest: its exact text, and what it lets a running handler install.
#include "update/manifest.h"

#include <gtest/gtest.h>

#include "support/installer_manifest.h"

namespace quarn::update {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// Sixty-four lowercase hex digits, the form a digest must have. parse_manifest is given no
// installer to compare with, so this need not be the digest of anything.
std::string sha() { return std::string(64, 'a'); }

// The defaults give a text that parses, so a test that changes one argument gets a refusal with
// one cause.
std::string manifest(const std::string& os = "Linux Mac", const std::string& version = "1.4.2",
                     const std::string& expires = "2026-02-01T00:00:00Z") {
  return testing::manifest_text("", {.name = "update_quarn_unix.sh",
                                     .os = os,
                                     .version = version,
                                     .expires = expires,
                                     .sha256 = sha()});
}

TEST(ManifestTest, ReadsTheSixLines) {
  const ParsedManifest parsed = parse_manifest(manifest());
  // Stops here on a refusal, as the lines below dereference the optional.
  ASSERT_TRUE(parsed.manifest) << parsed.refusal;
  EXPECT_EQ(parsed.manifest->name, "update_quarn_unix.sh");
  EXPECT_EQ(parsed.manifest->os_types, (std::vector<std::string>{"Linux", "Mac"}));
  EXPECT_EQ(parsed.manifest->version, "1.4.2");
  EXPECT_EQ(parsed.manifest->sha256, sha());
  // sys_days stands for midnight UTC, so it equals the parsed 00:00:00Z. utc_text then has to give
  // back the very text that was read.
  EXPECT_EQ(parsed.manifest->expires,
            sys_days{std::chrono::year{2026} / std::chrono::February / 1});
  EXPECT_EQ(utc_text(parsed.manifest->expires), "2026-02-01T00:00:00Z");
}

TEST(ManifestTest, RefusesAnythingButTheExactText) {
  const std::string good = manifest();
  struct Case {
    std::string text;
    std::string refusal;
  };
  const Case cases[] = {
      {good.substr(0, good.size() - 1), "it does not end with a line end"},
      {good + "extra=1\n", "it has 7 lines, not 6"},
      {"quarn-installer-manifest 2" + good.substr(good.find('\n')),
       "its first line is not \"quarn-installer-manifest 1\""},
      {"quarn-installer-manifest 1\nos=Linux\nname=x\nversion=1\nsha256=" + sha() +
           "\nexpires=2026-02-01T00:00:00Z\n",
       "line 2 is not name=..."},
      {manifest("Linux  Mac"), "its os is not OS_TYPE words"},
      {manifest(""), "its os is not OS_TYPE words"},
      {manifest("Linux", "1.4.x"), "its version is not numbers joined by \".\""},
      {manifest("Linux", "1..2"), "its version is not numbers joined by \".\""},
      {manifest("Linux", "-1"), "its version is not numbers joined by \".\""},
      {manifest("Linux", "1.4.2", "2026-02-30T00:00:00Z"),
       "its expires is not a time as 2027-02-01T00:00:00Z"},
      {manifest("Linux", "1.4.2", "2026-02-01 00:00:00Z"),
       "its expires is not a time as 2027-02-01T00:00:00Z"},
      {manifest("Linux", "1.4.2", "2026-02-01T24:00:00Z"),
       "its expires is not a time as 2027-02-01T00:00:00Z"},
      {manifest("Linux", "1.4.2", "2026-02-01T00:00:00"),
       "its expires is not a time as 2027-02-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    const ParsedManifest parsed = parse_manifest(c.text);
    EXPECT_FALSE(parsed.manifest) << c.text;
    EXPECT_EQ(parsed.refusal, c.refusal) << c.text;
  }
  std::string upper = good;
  // Swaps one "a" for "A" in place: the length stays 64 and the digit is still hex, so only its
  // case can be refused.
  upper.replace(upper.find(sha()), 1, "A");
  EXPECT_EQ(parse_manifest(upper).refusal, "its sha256 is not 64 lowercase hex digits");
}

TEST(ManifestTest, RefusesAnotherSystemOrNameAnOlderVersionAndAnExpiredOne) {
  const auto expires = sys_days{std::chrono::year{2026} / std::chrono::February / 1};
  const InstallerManifest signed_for{
      "update_quarn_unix.sh", {"Linux", "Mac"}, "1.4.2", sha(), expires};
  const ManifestExpectation here{"update_quarn_unix.sh", "Linux", "1.4.2", expires - 1s};
  struct Case {
    std::string name;
    ManifestExpectation expected;
    std::optional<std::string> refusal;
  };
  // Works on a copy of `here`, so each changed case differs from the accepted one in a single
  // member and its refusal has no other cause.
  const auto with = [&](auto change) {
    ManifestExpectation changed = here;
    change(changed);
    return changed;
  };
  // std::nullopt means that the installer may be installed. The expiry is exclusive: a second
  // before it passes, the moment itself is refused. 1.10.0 counts as newer than 1.4.2 because 10
  // is over 4, though as plain text it would sort before it.
  const Case cases[] = {
      {"this system, this version, a second left", here, std::nullopt},
      {"an older running version", with([](auto& e) { e.running_version = "1.4"; }), std::nullopt},
      {"another listed system", with([](auto& e) { e.os_type = "Mac"; }), std::nullopt},
      {"another system", with([](auto& e) { e.os_type = "Windows"; }), "is not for Windows"},
      {"another installer", with([](auto& e) { e.name = "update_quarn_windows.ps1"; }),
       "is for update_quarn_unix.sh, not update_quarn_windows.ps1"},
      {"a newer running version", with([](auto& e) { e.running_version = "1.10.0"; }),
       "is of version 1.4.2, older than the running 1.10.0"},
      {"at the moment it expires", with([&](auto& e) { e.now = expires; }),
       "expired at 2026-02-01T00:00:00Z"},
      {"a running version of another kind", with([](auto& e) { e.running_version = "dev"; }),
       "cannot be compared with the running version dev"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(manifest_refusal(signed_for, c.expected), c.refusal) << c.name;
  }
}

TEST(ManifestTest, ComparesVersionsNumberByNumber) {
  struct Case {
    std::string a, b;
    std::optional<int> order;
  };
  const Case cases[] = {
      {"1.4.2", "1.4.2", 0},  {"1.4", "1.4.0", 0},         {"1.10.0", "1.9.9", 1},
      {"1.4.1", "1.4.2", -1}, {"2", "1.99.99", 1},         {"1.4.2.1", "1.4.2", 1},
      {"1.4.x", "1.4.2", {}}, {"1.4.2", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " " << c.b;
}

}  // namespace
}  // namespace quarn::update
