// The migration tool's command line for one migration, built from the run request's
// payload, and what the handler may show of the tool's log: the last lines, with every
// secret the payload holds masked.
//
// `migration.settings` keys become options by the rule both roles share
// (migration_protocol/migration_settings.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "process/command_runner.h"
#include "prod/migration_folder.h"

namespace quarn::prod {

// <FILEMAKER_HOME>/Database Server/bin/FMDataMigration.
std::filesystem::path migration_tool_program(const Settings& settings);

// The whole command: source, clone and target in `folder`, accounts, "-v", the keys when
// not empty, then the settings' options. Throws quarn::Error for a missing payload member
// or a refused settings key.
process::Command migration_tool_command(const Settings& settings, const MigrationFolder& folder,
                                        const nlohmann::ordered_json& payload);

// The same command reading another source and writing another target (a rehearsal's
// online copy and scratch target); the clone is the uploaded one in `folder`.
struct ToolFiles {
  std::filesystem::path source;
  std::filesystem::path target;
};
process::Command migration_tool_command(const Settings& settings, const MigrationFolder& folder,
                                        const nlohmann::ordered_json& payload,
                                        const ToolFiles& files);

// The passwords and keys the tool is given, for masking what it printed.
std::vector<std::string> payload_secrets(const nlohmann::ordered_json& payload);

// The passwords and keys a tool command carries (the words after -src_pwd, -clone_pwd,
// -src_key and -clone_key).
std::vector<std::string> command_secrets(const process::Command& command);

// The largest tail of the log the handler shows.
inline constexpr size_t kLogTailBytes = 1024;

// The last non-empty lines of the tool's log joined by " | ", at most `limit` bytes (a
// longer last line keeps its end), with every one of `secrets` masked. Only the log's last
// 64 KiB are read. Empty when there is no log.
std::string tool_log_tail(const std::filesystem::path& log, const std::vector<std::string>& secrets,
                          size_t limit = kLogTailBytes);

}  // namespace quarn::prod
