// How migration.settings become the migration tool's options.
#include "migration_protocol/migration_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_text.h"

namespace quarn::migration_protocol {
namespace {

using Json = nlohmann::ordered_json;

// The settings are ordered_json, which keeps its keys as inserted, so the options can be compared
// as a sequence and not as a set.
TEST(MigrationSettings, SettingsBecomeTheToolsOwnOptionsInTheirOrder) {
  struct Case {
    Json settings;
    std::vector<std::string> options;
  };
  // A true value adds one option and a false one adds none. In the third case ignore_fonts keeps
  // its underscore while rebuild_indexes turns into -rebuildindexes, so some keys have a spelling
  // of their own.
  const std::vector<Case> cases = {
      {Json::object(), {}},
      {{{"ignore_accounts", false}, {"ignore_fonts", false}}, {}},
      {{{"ignore_fonts", true}, {"ignore_accounts", false}, {"rebuild_indexes", true}},
       {"-ignore_fonts", "-rebuildindexes"}},
      {{{"reevaluate_calculations", true}, {"ignore_valuelists", true}},
       {"-reevaluate", "-ignore_valuelists"}},
      {{{"force", true}, {"q", true}}, {"-force", "-q"}},  // unknown keys pass as they are
  };
  for (const Case& c : cases) EXPECT_EQ(settings_options(c.settings), c.options) << c.settings;
}

TEST(MigrationSettings, KeysThatCouldSmuggleAValueOrAnythingButAnOptionAreRefused) {
  for (const std::string key : {"src_path", "target_path", "clone_pwd", "src_key", "target_locale",
                                "Ignore_fonts", "ignore-fonts", "x y", "", "v=1", "-force"}) {
    // The message must carry the refused key, so the error points at the setting to correct.
    EXPECT_EQ(testing::error_text([&] {
                settings_options({{key, true}});
              }),
              "migration.settings." + key + " is not an option of the migration tool")
        << key;
    // The same keys with false raise no error, so only a true value gets a key refused.
    EXPECT_TRUE(settings_options({{key, false}}).empty()) << "false values add nothing";
  }
}

}  // namespace
}  // namespace quarn::migration_protocol
