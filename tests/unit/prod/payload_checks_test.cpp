#include "prod/payload_checks.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "migration_protocol/payload_rules.h"
#include "support/migration_home.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kFileType = "filelinux:";

// One change to an accepted payload: the member at `pointer` set to `value`, or removed
// when `value` is discarded.
struct PayloadCase {
  const char* pointer;
  Json value;
  const char* refusal;
};

// An empty text stands for acceptance. Only Error is caught, so an exception of another type, such
// as one from the JSON library, fails the test instead of passing for a refusal.
std::string refusal_of(const Json& payload) {
  try {
    check_payload(payload, kFileType);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// A discarded value can't be confused with a JSON null, which the table needs as a real value:
// prod.file.password set to null must be refused as not being a text.
const Json kRemove = Json(Json::value_t::discarded);

TEST(PayloadChecks, CompletePayloadIsAccepted) {
  EXPECT_EQ(refusal_of(testing::MigrationHome().payload()), "");
}

TEST(PayloadChecks, RefusalsNameTheMemberAndTheReason) {
  // With all of /prod removed, the refusal still names prod.file.name, the full path of a member
  // below it. Names are compared with their case: "Invoices.FMP12" and the option "Ignore_Fonts"
  // are both refused. For max_duration, 525601 is one past the upper limit, and "30" is refused
  // because it is a text.
  const PayloadCase cases[] = {
      {"/prod/file/name", kRemove, "The migration payload has no member prod.file.name"},
      {"/prod", kRemove, "The migration payload has no member prod.file.name"},
      {"/dev/file/ear_key", kRemove, "The migration payload has no member dev.file.ear_key"},
      {"/prod/file/password", nullptr, "prod.file.password must be a text"},
      {"/prod/file/name", "../Invoices.fmp12", "prod.file.name must not contain \"/\" or \"\\\""},
      {"/prod/file/name", "Invoices.txt",
       "prod.file.name must be a file name ending in \".fmp12\""},
      {"/prod/file/name", "Invoices.FMP12",
       "prod.file.name must be a file name ending in \".fmp12\""},
      {"/dev/file/name", ".fmp12", "dev.file.name must not start with \".\" or \"-\""},
      {"/dev/file/name", "-v.fmp12", "dev.file.name must not start with \".\" or \"-\""},
      {"/prod/file/path", "filelinux:opt/Data/",
       "prod.file.path must be an absolute folder without \"..\" once \"filelinux:\" is removed"},
      {"/prod/file/path", "filelinux:/opt/Data/../../etc/",
       "prod.file.path must be an absolute folder without \"..\" once \"filelinux:\" is removed"},
      {"/migration/max_duration", -1,
       "migration.max_duration must be a whole number of minutes from 0 to 525600"},
      {"/migration/max_duration", 2.5,
       "migration.max_duration must be a whole number of minutes from 0 to 525600"},
      {"/migration/max_duration", "30",
       "migration.max_duration must be a whole number of minutes from 0 to 525600"},
      {"/migration/max_duration", 525601,
       "migration.max_duration must be a whole number of minutes from 0 to 525600"},
      {"/migration/max_duration", kRemove,
       "The migration payload has no member migration.max_duration"},
      {"/migration/auto_delete_source", "true",
       "migration.auto_delete_source must be true or false"},
      {"/migration/settings", Json::array(), "migration.settings must be an object"},
      {"/migration/settings/ignore_fonts", 1,
       "migration.settings.ignore_fonts must be true or false"},
      {"/migration/settings/target_locale", true,
       "migration.settings.target_locale is not an option of the migration tool"},
      {"/migration/settings/Ignore_Fonts", true,
       "migration.settings.Ignore_Fonts is not an option of the migration tool"},
      {"/migration/post_script/revert_on_failure", kRemove,
       "The migration payload has no member migration.post_script.revert_on_failure"},
      {"/migration/post_script/name", kRemove,
       "The migration payload has no member migration.post_script.name"},
  };
  for (const auto& [pointer, value, refusal] : cases) {
    // Each case gets a fresh payload, so that one change can't cause the refusal expected of the
    // next.
    Json payload = testing::MigrationHome().payload();
    const Json::json_pointer at(pointer);
    if (value.is_discarded()) {
      // The parent of "/prod" is the empty pointer, which addresses the whole payload, so
      // top-level members are removed in the same way as nested ones.
      payload[at.parent_pointer()].erase(at.back());
    } else {
      // Assigning through a pointer creates a member that isn't there, which is how unknown
      // options get into the settings.
      payload[at] = value;
    }
    EXPECT_EQ(refusal_of(payload), refusal) << pointer << " = " << value.dump();
  }
}

TEST(PayloadChecks, WholeNumbersOfMinutesAndADisabledScriptWithoutName) {
  Json payload = testing::MigrationHome().payload();
  payload["migration"]["max_duration"] = 0;
  payload["migration"]["post_script"] = {{"enabled", false}, {"revert_on_failure", false}};
  EXPECT_EQ(refusal_of(payload), "");
  payload["migration"]["max_duration"] = 45.0;
  EXPECT_EQ(refusal_of(payload), "");
  EXPECT_EQ(migration_protocol::max_duration_minutes(payload), 45);
}

TEST(PayloadChecks, StoredPayloadLeavesOutWhatOnlyTheHandlerWritesAndTheDevAdminPassword) {
  const Json payload = testing::MigrationHome().payload();
  const Json stored = payload_to_store(payload);
  for (const char* member : {"status", "status_message", "started_at", "tool_pid", "target_moved",
                             "out_of_service_at", "back_in_service_at"}) {
    // contains is used because stored is const, and reading a missing member of a const object
    // with [] is not allowed.
    EXPECT_FALSE(stored["migration"].contains(member)) << member;
  }
  EXPECT_FALSE(stored["dev"]["server"].contains("admin_password"));
  EXPECT_EQ(stored["dev"]["server"]["admin_account"], "admin");
  EXPECT_EQ(stored["prod"], payload["prod"]);
  EXPECT_EQ(stored["migration"]["settings"], payload["migration"]["settings"]);
  // A migration member that is not an object comes back as it was, without an exception.
  EXPECT_EQ(payload_to_store(Json{{"migration", 1}}), (Json{{"migration", 1}}));
}

TEST(PayloadChecks, ProductionPathJoinsFolderAndNameWithoutTheFileTypePrefix) {
  Json payload = {
      {"prod", {{"file", {{"name", "Invoices.fmp12"}, {"path", "filelinux:/opt/Data/"}}}}}};
  EXPECT_EQ(production_path(payload, kFileType), "/opt/Data/Invoices.fmp12");
  // The prefix is removed even when it is not at the start, and a missing slash before the name is
  // added: "/opt/filelinux:Data" gives "/opt/Data/Invoices.fmp12".
  payload["prod"]["file"]["path"] = "/opt/filelinux:Data";
  EXPECT_EQ(production_path(payload, kFileType), "/opt/Data/Invoices.fmp12");
}

}  // namespace
}  // namespace quarn::prod
