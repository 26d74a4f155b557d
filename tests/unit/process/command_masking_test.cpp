/*
 * Checks how secrets are replaced by nine stars before a command is logged, and how a command is
 * turned into text. Rules come as tables, one each for the FileMaker tools, the migration tool and
 * the installer; mask_secret_arguments applies a single table, while
 * remove_sensitive_info_from_list covers all of them. A secret is found by the flag before it, by
 * a flag=value form or by its distance from a known word. The number and order of words stay the
 * same.
 */
#include "process/command_masking.h"

#include <gtest/gtest.h>

#include <string>

#include "process/secret_arguments.h"

namespace quarn::process {
namespace {

// The name is printed when a case fails, since the words alone do not tell which rule was meant.
struct MaskingCase {
  const char* name;
  Command words;
  Command expected;
};

// -p, --key and -e hide the word after them. For --saveAsXML the password has no flag of its own
// and is the third word after it: path, account, password. A command too short to have that word
// is left as it is. In {"-p", "-p", "x"} the second -p is taken as the first one's value, so it is
// masked and x stays.
TEST(CommandMaskingTest, MasksTheWordsThatCarrySecrets) {
  const std::string kStars = "*********";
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

// The flags are matched whole and with their case, after one dash or two. In the flag=value form
// everything after the first = is the secret, so "--clone_key=k=2" becomes "--clone_key=" and the
// stars. Such a flag already has its value, so the word after it is kept.
TEST(CommandMaskingTest, MasksTheMigrationToolsPasswordsAndKeys) {
  const std::string kStars = "*********";
  const MaskingCase cases[] = {
      {"every secret flag with one dash",
       {"FMDataMigration", "-src_path", "/a.fmp12", "-src_account", "admin", "-src_pwd", "p1",
        "-src_key", "k1", "-clone_path", "/c.fmp12", "-clone_account", "admin", "-clone_pwd", "p2",
        "-clone_key", "k2", "-target_path", "/t.fmp12"},
       {"FMDataMigration", "-src_path", "/a.fmp12", "-src_account", "admin", "-src_pwd", kStars,
        "-src_key", kStars, "-clone_path", "/c.fmp12", "-clone_account", "admin", "-clone_pwd",
        kStars, "-clone_key", kStars, "-target_path", "/t.fmp12"}},
      {"every secret flag with two dashes",
       {"FMDataMigration", "--src_pwd", "p1", "--clone_pwd", "p2", "--src_key", "k1", "--clone_key",
        "k2"},
       {"FMDataMigration", "--src_pwd", kStars, "--clone_pwd", kStars, "--src_key", kStars,
        "--clone_key", kStars}},
      {"the flag=value form keeps the flag",
       {"FMDataMigration", "-src_pwd=p1", "--clone_key=k=2", "-src_account=admin"},
       {"FMDataMigration", "-src_pwd=" + kStars, "--clone_key=" + kStars, "-src_account=admin"}},
      {"an empty value after = is masked too", {"m", "-src_pwd="}, {"m", "-src_pwd=" + kStars}},
      {"a word after a flag=value form is no secret",
       {"m", "-src_pwd=p1", "-v"},
       {"m", "-src_pwd=" + kStars, "-v"}},
      {"names only resembling the flags mask nothing",
       {"m", "-src_pwds", "a", "src_pwd", "b", "-src_path=x", "-SRC_PWD", "c"},
       {"m", "-src_pwds", "a", "src_pwd", "b", "-src_path=x", "-SRC_PWD", "c"}},
      {"a secret flag as the last word", {"m", "-clone_pwd"}, {"m", "-clone_pwd"}},
  };
  for (const MaskingCase& c : cases) {
    // Each case runs twice, with the migration tool's table alone and with all tables, to show
    // that the other tables neither undo nor add to the masking.
    EXPECT_EQ(mask_secret_arguments(c.words, migration_tool_secret_arguments()), c.expected)
        << c.name;
    EXPECT_EQ(remove_sensitive_info_from_list(c.words), c.expected) << c.name << " (all tables)";
  }
}

// The installer takes its password without a flag, as the second word after the script, whatever
// stands before it. With nohup the script is word 1 and the password word 3; called directly they
// are 0 and 2. The script is known by the last part of its path, with slashes or backslashes, and
// must match in full: a name ending in ".old" masks nothing. A password "-p" is masked for its
// place, although it looks like a flag.
TEST(CommandMaskingTest, MasksTheInstallersPassword) {
  const std::string kStars = "*********";
  const MaskingCase cases[] = {
      {"Linux, through nohup",
       {"/usr/bin/nohup", "/opt/Quarn/updates/u1/update_quarn_unix.sh", "admin", "pw"},
       {"/usr/bin/nohup", "/opt/Quarn/updates/u1/update_quarn_unix.sh", "admin", kStars}},
      {"macOS, the installer itself",
       {"/Library/Quarn/updates/u1/update_quarn_unix.sh", "admin", "pw"},
       {"/Library/Quarn/updates/u1/update_quarn_unix.sh", "admin", kStars}},
      {"Windows, through powershell",
       {"powershell", "-File", R"(C:\Program Files\Quarn\updates\u1\update_quarn_windows.ps1)",
        "admin", "pw"},
       {"powershell", "-File", R"(C:\Program Files\Quarn\updates\u1\update_quarn_windows.ps1)",
        "admin", kStars}},
      {"a password that looks like a flag",
       {"update_quarn_unix.sh", "admin", "-p"},
       {"update_quarn_unix.sh", "admin", kStars}},
      {"another script of a similar name masks nothing",
       {"/usr/bin/nohup", "/tmp/update_quarn_unix.sh.old", "admin", "pw"},
       {"/usr/bin/nohup", "/tmp/update_quarn_unix.sh.old", "admin", "pw"}},
      {"no password word", {"update_quarn_unix.sh", "admin"}, {"update_quarn_unix.sh", "admin"}},
  };
  for (const MaskingCase& c : cases) {
    EXPECT_EQ(mask_secret_arguments(c.words, installer_secret_arguments()), c.expected) << c.name;
    EXPECT_EQ(remove_sensitive_info_from_list(c.words), c.expected) << c.name << " (all tables)";
  }
}

TEST(CommandMaskingTest, EachTableMasksOnlyItsOwnProgramsSecrets) {
  // Holds one secret for each table: "a" after -p, "b" after -src_pwd and "c" two words after the
  // script. Each table must hide its own and leave the other two readable, and an empty table
  // changes nothing.
  const Command mixed = {"x", "-p", "a", "-src_pwd", "b", "update_quarn_unix.sh", "u", "c"};
  EXPECT_EQ(mask_secret_arguments(mixed, fms_tool_secret_arguments()),
            (Command{"x", "-p", "*********", "-src_pwd", "b", "update_quarn_unix.sh", "u", "c"}));
  EXPECT_EQ(mask_secret_arguments(mixed, migration_tool_secret_arguments()),
            (Command{"x", "-p", "a", "-src_pwd", "*********", "update_quarn_unix.sh", "u", "c"}));
  EXPECT_EQ(mask_secret_arguments(mixed, installer_secret_arguments()),
            (Command{"x", "-p", "a", "-src_pwd", "b", "update_quarn_unix.sh", "u", "*********"}));
  EXPECT_EQ(mask_secret_arguments(mixed, SecretArguments{}), mixed);
}

TEST(CommandMaskingTest, LeavesTheGivenCommandUntouched) {
  const Command command = {"fmsadmin", "close", "-p", "secret", "--key", "key", "-y"};

  // Masking gives back a new command. The original keeps its real password and key, which running
  // the command still needs.
  const Command masked = remove_sensitive_info_from_list(command);

  EXPECT_EQ(command, (Command{"fmsadmin", "close", "-p", "secret", "--key", "key", "-y"}));
  EXPECT_EQ(masked, (Command{"fmsadmin", "close", "-p", "*********", "--key", "*********", "-y"}));
}

struct FormatCase {
  Command words;
  std::string expected;
};

// Words are put in single quotes and joined by a comma and a space, in the style of a Python list.
// A quote or a backslash inside a word gets a backslash before it, so C:\Data is shown with two.
// An empty word stays visible as a pair of quotes. This step does no masking: the value after -p
// comes out as given.
TEST(CommandMaskingTest, FormatsCommandsAsListLiterals) {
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
  // Joins both steps: the words are masked first and then formatted, so the stars stand in quotes
  // like any other word.
  EXPECT_EQ(masked_command_text({"fmsadmin", "-p", "secret"}), "['fmsadmin', '-p', '*********']");
}

}  // namespace
}  // namespace quarn::process
