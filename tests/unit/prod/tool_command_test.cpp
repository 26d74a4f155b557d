// The migration tool's command line and the tail of its log the handler shows.
#include "prod/tool_command.h"

#include <gtest/gtest.h>

#include "process/command_masking.h"
#include "support/error_text.h"
#include "support/migration_home.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;

// Checks the argument list built for the migration tool from settings, folder and payload, and the
// short log tail shown when the tool has run. The payload's passwords and keys go into the command
// in clear, so whatever is displayed has to be masked: the command through masked_command_text,
// the log through the list of secrets handed to tool_log_tail. payload_secrets gathers that list
// from the same payload.
TEST(MigrationToolCommand, WholeCommandWithKeysInTheirPlacesAndSecretsMaskedWhenShown) {
  testing::MigrationHome home;
  const MigrationFolder folder(home.settings(), testing::kMigrationId, home.files());
  Json payload = home.payload();
  payload["prod"]["file"]["ear_key"] = "prod-key";
  // This setting is what adds -rebuildindexes at the end of the expected command.
  payload["migration"]["settings"] = {{"rebuild_indexes", true}};
  const process::Command command = migration_tool_command(home.settings(), folder, payload);
  const std::string in = folder.path().string() + "/";
  const process::Command expected = {migration_tool_program(home.settings()).string(),
                                     "-src_path",
                                     in + "Invoices_source.fmp12",
                                     "-src_account",
                                     "prod",
                                     "-src_pwd",
                                     "prod-secret",
                                     "-clone_path",
                                     in + "Invoices_clone.fmp12",
                                     "-clone_account",
                                     "dev",
                                     "-clone_pwd",
                                     "dev-secret",
                                     "-target_path",
                                     in + "Invoices_target.fmp12",
                                     "-v",
                                     "-src_key",
                                     "prod-key",
                                     "-rebuildindexes"};
  // The comparison covers order as well as content, so an option moved away from its value fails
  // here.
  EXPECT_EQ(command, expected);
  const std::string shown = process::masked_command_text(command);
  for (const char* secret : {"prod-secret", "dev-secret", "prod-key"}) {
    EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
  }
}

TEST(MigrationToolLogTail, LastNonEmptyLinesWithinTheLimitAndSecretsMasked) {
  testing::TempFolder folder;
  const auto log = folder.write("migration.log",
                                "Begin\n\nTable \"A\": 3 records\n  \nError: password s3cret "
                                "refused\nEnd: failed\n\n");
  struct Case {
    size_t limit;
    std::string tail;
  };
  // The limit counts the joined text after masking. The last two lines take 33 + 3 + 11 = 47 bytes
  // with the separator, so 47 keeps both and 46 drops the whole error line instead of cutting it.
  // Unmasked, they would have fitted in 44.
  const std::vector<Case> cases = {
      {1024, "Begin | Table \"A\": 3 records | Error: password ********* refused | End: failed"},
      {47, "Error: password ********* refused | End: failed"},
      {46, "End: failed"},
      {11, "End: failed"},
      {6, "failed"},  // a last line too long keeps its end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool_log_tail(log, {"s3cret"}, c.limit), c.tail) << c.limit;
  }
  // A log that does not exist gives an empty tail, not an error.
  EXPECT_EQ(tool_log_tail(folder.path() / "none.log", {}), "");
}

TEST(MigrationToolLogTail, OnlyTheEndOfALongLogIsRead) {
  testing::TempFolder folder;
  std::string log;
  // This makes roughly 400 KB of log, far more than a tail should show.
  for (int line = 0; line < 20000; ++line) log += "Table \"T" + std::to_string(line) + "\": done\n";
  log += "End: failed\n";
  const auto file = folder.write("migration.log", log);
  const std::string tail = tool_log_tail(file, {});
  // Only the end is compared, because the line the tail begins with depends on kLogTailBytes.
  EXPECT_TRUE(tail.ends_with("Table \"T19999\": done | End: failed")) << tail;
  EXPECT_LE(tail.size(), kLogTailBytes);
}

TEST(MigrationToolLogTail, EverySecretTheToolIsGivenIsKnown) {
  testing::MigrationHome home;
  Json payload = home.payload();
  payload["dev"]["file"]["ear_key"] = "dev-key";
  // Passwords come first and then the key, with no empty entry for a key that is not set.
  EXPECT_EQ(payload_secrets(payload),
            (std::vector<std::string>{"prod-secret", "dev-secret", "dev-key"}));
}

}  // namespace
}  // namespace quarn::prod
