/*
 * Checks how a migration's JSON payload is read into typed records: the settings flags, the script
 * to run afterwards, and the MigrationInfo that holds both. Payloads are written out or taken from
 * MigrationHome and changed in a few fields. Optional values that are absent or of the wrong kind
 * fall back to false, empty or nullopt, whereas an unusable migration id throws.
 */
#include "migration_protocol/migration_records.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/migration_home.h"

namespace quarn::migration_protocol {
namespace {

using Json = nlohmann::ordered_json;

TEST(MigrationPayloadRecords, SettingsReadTheValueListKeyUnderItsPayloadName) {
  // Both spellings are present with opposite values, so a true result shows that ignore_valuelists
  // is the one read.
  const Json payload = {{"migration",
                         {{"settings",
                           {{"ignore_valuelists", true},
                            {"ignore_value_lists", false},
                            {"rebuild_indexes", true},
                            {"ignore_fonts", "yes"}}}}}};
  const MigrationSettings settings = migration_settings_from(payload);
  EXPECT_TRUE(settings.ignore_value_lists);
  EXPECT_TRUE(settings.rebuild_indexes);
  EXPECT_FALSE(settings.ignore_fonts) << "only a boolean true sets a flag";
  EXPECT_FALSE(settings.ignore_accounts);
  EXPECT_FALSE(settings.reevaluate_calculations);
}

TEST(MigrationPayloadRecords, PostScriptMembersFallBackToTheirDefaults) {
  // An empty object has no migration at all, and that must give defaults, not an error.
  const PostMigrationScript none = post_migration_script_from(Json::object());
  EXPECT_FALSE(none.enabled);
  EXPECT_EQ(none.name, "");
  EXPECT_FALSE(none.revert_on_failure);

  const PostMigrationScript script = post_migration_script_from(testing::MigrationHome().payload());
  EXPECT_TRUE(script.enabled);
  EXPECT_EQ(script.name, "After Migration");
  EXPECT_EQ(script.param_type, "None");
  EXPECT_TRUE(script.revert_on_failure);
}

TEST(MigrationPayloadRecords, InfoKeepsThePayloadAndReadsIdsAsNumbersOrDigitTexts) {
  Json payload = testing::MigrationHome().payload();
  // Digits in a text are accepted for this id: "412" is read as the number 412.
  payload["migration"]["deployment_id"] = "412";
  payload["migration"]["expected_duration"] = "";  // the engine's empty number field
  payload["migration"]["to_version"] = "2.1";
  const MigrationInfo info = migration_info_from(payload);
  EXPECT_EQ(info.migration_id, testing::kMigrationId);
  EXPECT_EQ(info.migration_record_id, 9);
  EXPECT_EQ(info.deployment_id, 412);
  EXPECT_EQ(info.expected_duration, std::nullopt);
  EXPECT_EQ(info.max_duration, 30);
  EXPECT_EQ(info.to_version, "2.1");
  EXPECT_EQ(info.from_version, std::nullopt);
  EXPECT_EQ(info.auto_delete_source, false);
  // The payload is kept as it came, so deployment_id is still the text "412" in there.
  EXPECT_EQ(info.all_info, payload);
  EXPECT_TRUE(info.settings.ignore_value_lists);
  EXPECT_EQ(info.post_migration_script.name, "After Migration");
  EXPECT_EQ(info.status_code, std::nullopt);
}

// The time limit is read by the rule the production side checks payloads with.
TEST(MigrationPayloadRecords, TheTimeLimitFollowsTheOneRule) {
  // Stricter than the ids: the text "60" gives no limit. 60.0 counts because it is whole, 1.5 and
  // -1 do not, and 0 stays 0 rather than becoming nullopt.
  const std::pair<Json, std::optional<int64_t>> cases[] = {
      {60, 60}, {60.0, 60}, {0, 0}, {"60", std::nullopt}, {1.5, std::nullopt}, {-1, std::nullopt}};
  for (const auto& [value, minutes] : cases) {
    Json payload = testing::MigrationHome().payload();
    payload["migration"]["max_duration"] = value;
    EXPECT_EQ(migration_info_from(payload).max_duration, minutes) << value.dump();
  }
}

TEST(MigrationPayloadRecords, InfoNeedsTheMigrationId) {
  // No migration, a number and an empty text all count as no id; unlike the record ids, this one
  // must be a text with something in it.
  for (const Json& payload :
       {Json::object(), Json{{"migration", {{"id", 7}}}}, Json{{"migration", {{"id", ""}}}}}) {
    EXPECT_THROW(migration_info_from(payload), Error) << payload.dump();
  }
}

}  // namespace
}  // namespace quarn::migration_protocol
