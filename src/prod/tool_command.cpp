/*
 * Builds the argument list of the migration tool from the payload and the folder's paths, and
 * turns the tool's log into a short text with secrets masked. Passwords and keys stand in the
 * command as plain words, so command_secrets finds them again by option name, payload_secrets
 * takes them from a payload, and tool_log_tail masks the values it is given. A new option with a
 * secret value therefore also belongs in kSecretFlags, and a new secret member in payload_secrets,
 * or its value would appear in failure texts.
 */
#include "prod/tool_command.h"

#include <algorithm>
#include <array>
#include <fstream>

#include "core/control_characters.h"
#include "core/errors.h"
#include "core/secret_mask.h"
#include "migration_protocol/migration_settings.h"
#include "migration_protocol/payload_rules.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;

// The options whose value is a password or a key.
constexpr std::array<std::string_view, 4> kSecretFlags = {"-src_pwd", "-clone_pwd", "-src_key",
                                                          "-clone_key"};

// Both sections keep their data under "file": section "dev" with key "name" reads dev.file.name.
std::string text(const Json& payload, std::string_view section, std::string_view key) {
  return migration_protocol::payload_text(payload, {section, "file", key});
}

// How much of the log's end is read for its tail: the log may be hundreds of megabytes.
constexpr std::streamoff kTailWindow = std::streamoff{64} * 1024;

// The non-empty lines of the log's last kTailWindow bytes; a line cut by the window's
// start is left out.
std::vector<std::string> last_non_empty_lines(const std::filesystem::path& log) {
  std::vector<std::string> lines;
  std::ifstream stream(log, std::ios::binary | std::ios::ate);
  if (!stream) return lines;
  // The stream was opened at its end, so the position is the size.
  const std::streamoff size = stream.tellg();
  const bool cut = size > kTailWindow;
  stream.seekg(cut ? size - kTailWindow : 0);
  std::string line;
  // A log of 100000 bytes is read from byte 34464, most likely in the middle of a line. That first
  // piece is dropped, since half a secret at the cut would not match its mask.
  if (cut) std::getline(stream, line);
  while (std::getline(stream, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

std::string masked(std::string line, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) line = mask_secret_values(std::move(line), {secret});
  return line;
}

}  // namespace

std::filesystem::path migration_tool_program(const Settings& settings) {
  return settings.os.join(settings.os.filemaker_home,
                          {"Database Server", "bin", "FMDataMigration"});
}

process::Command migration_tool_command(const Settings& settings, const MigrationFolder& folder,
                                        const Json& payload) {
  const std::string prod_name = text(payload, "prod", "name");
  // The usual files: the source copy and the target, both named after the production file. The
  // other overload lets a caller choose them.
  return migration_tool_command(settings, folder, payload,
                                {folder.source_copy(prod_name), folder.target(prod_name)});
}

process::Command migration_tool_command(const Settings& settings, const MigrationFolder& folder,
                                        const Json& payload, const ToolFiles& files) {
  // The program is word 0, and each option is followed by its value as a separate word;
  // command_secrets depends on that layout.
  process::Command command{migration_tool_program(settings).string(),
                           "-src_path",
                           files.source.string(),
                           "-src_account",
                           text(payload, "prod", "account"),
                           "-src_pwd",
                           text(payload, "prod", "password"),
                           "-clone_path",
                           folder.clone(text(payload, "dev", "name")).string(),
                           "-clone_account",
                           text(payload, "dev", "account"),
                           "-clone_pwd",
                           text(payload, "dev", "password"),
                           "-target_path",
                           files.target.string(),
                           "-v"};
  for (const auto& [section, option] : {std::pair{"prod", "-src_key"}, {"dev", "-clone_key"}}) {
    const std::string key = text(payload, section, "ear_key");
    // An empty key adds neither the option nor a value.
    if (!key.empty()) command.insert(command.end(), {option, key});
  }
  // Null when the payload has no settings; an empty object then stands in for them.
  const Json* flags = find_member(payload, {"migration", "settings"});
  for (std::string& option :
       migration_protocol::settings_options(flags ? *flags : Json::object())) {
    command.push_back(std::move(option));
  }
  return command;
}

std::vector<std::string> command_secrets(const process::Command& command) {
  std::vector<std::string> secrets;
  // Stops one word early so that the value after an option can always be read. The index advances
  // by one word, so a password that looks like a secret option adds its neighbour too, masking
  // more rather than less.
  for (size_t word = 1; word + 1 < command.size(); ++word) {
    if (std::ranges::find(kSecretFlags, command[word]) != kSecretFlags.end() &&
        !command[word + 1].empty()) {
      secrets.push_back(command[word + 1]);
    }
  }
  return secrets;
}

std::vector<std::string> payload_secrets(const Json& payload) {
  std::vector<std::string> secrets;
  for (const MemberPath& path : {MemberPath{"prod", "file", "password"},
                                 {"prod", "file", "ear_key"},
                                 {"dev", "file", "password"},
                                 {"dev", "file", "ear_key"}}) {
    const Json* value = find_member(payload, path);
    // Missing members and values that are not strings are passed over, so an incomplete payload
    // still gives the secrets it has.
    if (value && value->is_string() && !value->get<std::string>().empty()) {
      secrets.push_back(value->get<std::string>());
    }
  }
  return secrets;
}

std::string tool_log_tail(const std::filesystem::path& log, const std::vector<std::string>& secrets,
                          size_t limit) {
  const std::vector<std::string> lines = last_non_empty_lines(log);
  std::string tail;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    // Masked before it is measured and cut, because a cut through a secret would leave a piece
    // that no longer matches.
    const std::string shown = masked(*line, secrets);
    const std::string joined = tail.empty() ? shown : shown + " | " + tail;
    // Lines are added from the newest back while the whole fits, separators included. With a limit
    // of 5, the lines a, b, c give "b | c", as "a | b | c" has 9 characters.
    if (joined.size() > limit) {
      // Only when the newest line alone is too long is its end kept. It is longer than the limit
      // here, so the subtraction cannot wrap around.
      if (tail.empty()) tail = shown.substr(shown.size() - limit);
      break;
    }
    tail = joined;
  }
  return tail;
}

}  // namespace quarn::prod
