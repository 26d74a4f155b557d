/*
 * Checks how commands are made fit for the log: secret words are replaced by nine stars, and the
 * list is then written out as quoted text. Masking finds a secret either by the flag before it or,
 * for saveAsXML, by its position. The last test joins the two steps through masked_command_text.
 */
#include "fms/command_masking.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::fms {
namespace {

// The name is printed when a case fails, as the word lists alone are hard to tell apart.
struct MaskingCase {
  const char* name;
  Command words;
  Command expected;
};

TEST(CommandMaskingTest, MasksTheWordsThatCarrySecrets) {
  const std::string kStars = "*********";
  // A flag masks the one word after it, which then no longer acts as a flag: in -p -p x the second
  // -p is starred and x stays. The saveAsXML password has no flag and is the third word after
  // --saveAsXML, so a shorter call masks nothing. Flags match whole and by case, so -P, -pp and
  // --keys are left alone.
  const MaskingCase cases[] = {
      {"fmsadmin open masks the password and the key, nothing else",
       {"fmsadmin", "open", "-u", "admin", "-p", "pw1", "--key", "k1", "Sales.fmp12", "-y"},
       {"fmsadmin", "open", "-u", "admin", "-p", kStars, "--key", kStars, "Sales.fmp12", "-y"}},
      {"-e masks the word after it",
       {"FMDeveloperTool", "--renameAccounts", "-e", "ear-key", "-x"},
       {"FMDeveloperTool", "--renameAccounts", "-e", kStars, "-x"}},
      {"a masked word is no longer a flag", {"-p", "-p", "x"}, {"-p", kStars, "x"}},
      {"a flag as the last word masks nothing",
       {"fmsadmin", "list", "files", "-p"},
       {"fmsadmin", "list", "files", "-p"}},
      {"the saveAsXML password is masked",
       {"FMDeveloperTool", "--saveAsXML", "/data/Sales.fmp12", "admin", "pw2", "-t", "/out.xml"},
       {"FMDeveloperTool", "--saveAsXML", "/data/Sales.fmp12", "admin", kStars, "-t", "/out.xml"}},
      {"the saveAsXML password and the key are both masked",
       {"/opt/FMDeveloperTool", "--saveAsXML", "/d/a.fmp12", "admin", "pw3", "-t", "/o.xml", "-e",
        "k3"},
       {"/opt/FMDeveloperTool", "--saveAsXML", "/d/a.fmp12", "admin", kStars, "-t", "/o.xml", "-e",
        kStars}},
      {"a saveAsXML call cut short before the password",
       {"FMDeveloperTool", "--saveAsXML", "/d/a.fmp12", "admin"},
       {"FMDeveloperTool", "--saveAsXML", "/d/a.fmp12", "admin"}},
      {"words only resembling flags mask nothing",
       {"git", "-P", "x", "-pp", "y", "--keys", "z", "p", "w"},
       {"git", "-P", "x", "-pp", "y", "--keys", "z", "p", "w"}},
      {"an empty command", {}, {}},
  };
  for (const MaskingCase& c : cases) {
    EXPECT_EQ(remove_sensitive_info_from_list(c.words), c.expected) << c.name;
  }
}

TEST(CommandMaskingTest, LeavesTheGivenCommandUntouched) {
  const Command command = {"fmsadmin", "close", "-p", "secret", "--key", "key", "-y"};

  const Command masked = remove_sensitive_info_from_list(command);

  // The masked list is a new one; the caller can still run the original with its real words.
  EXPECT_EQ(command, (Command{"fmsadmin", "close", "-p", "secret", "--key", "key", "-y"}));
  EXPECT_EQ(masked, (Command{"fmsadmin", "close", "-p", "*********", "--key", "*********", "-y"}));
}

struct FormatCase {
  Command words;
  std::string expected;
};

TEST(CommandMaskingTest, FormatsCommandsAsListLiterals) {
  // Each word is put in single quotes, even an empty one. A quote or a backslash inside a word
  // gains a backslash before it, so C:\Data is logged with two backslashes; the C++ literals here
  // double them once more.
  const FormatCase cases[] = {
      {{}, "[]"},
      {{"fmsadmin"}, "['fmsadmin']"},
      {{"fmsadmin", "-p", "x y", ""}, "['fmsadmin', '-p', 'x y', '']"},
      {{"it's"}, "['it\\'s']"},
      {{"C:\\Data"}, "['C:\\\\Data']"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(format_command_for_log(c.words), c.expected) << c.expected;
  }
}

TEST(CommandMaskingTest, MaskedCommandTextHidesTheSecret) {
  // Masking comes before formatting, so the stars appear as an ordinary quoted word.
  EXPECT_EQ(masked_command_text({"fmsadmin", "-p", "secret"}), "['fmsadmin', '-p', '*********']");
}

}  // namespace
}  // namespace quarn::fms
