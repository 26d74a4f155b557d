/*
 * Turns a command into text for a log line with its secret words hidden. Masking works on a copy
 * of the word list and comes before quoting, so it replaces whole words and leaves the caller's
 * command as it was.
 */
#include "fms/command_masking.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/secret_mask.h"

namespace quarn::fms {
namespace {

constexpr std::array<std::string_view, 3> kSecretFlags = {"-p", "-e", "--key"};

// FMDeveloperTool --saveAsXML <file> <account> <password> ...
constexpr std::string_view kSaveAsXmlFlag = "--saveAsXML";
constexpr size_t kSaveAsXmlPasswordOffset = 3;

bool is_secret_flag(std::string_view word) {
  return std::find(kSecretFlags.begin(), kSecretFlags.end(), word) != kSecretFlags.end();
}

// Where the --saveAsXML password sits, when the command has one.
std::optional<size_t> save_as_xml_password_index(const Command& words) {
  const auto flag = std::find(words.begin(), words.end(), kSaveAsXmlFlag);
  if (flag == words.end()) return std::nullopt;
  // For {"tool", "--saveAsXML", "a.fmp12", "admin", "pw"} the flag is at 1, so the password is at
  // 4. A command that ends sooner has no such word and gives nothing.
  const size_t index = static_cast<size_t>(flag - words.begin()) + kSaveAsXmlPasswordOffset;
  if (index >= words.size()) return std::nullopt;
  return index;
}

}  // namespace

Command remove_sensitive_info_from_list(const Command& words) {
  Command masked = words;
  const std::optional<size_t> password_index = save_as_xml_password_index(words);
  for (size_t i = 0; i < masked.size(); ++i) {
    const bool follows_flag = i > 0 && is_secret_flag(masked[i - 1]);
    // An empty password_index equals no i, so a command without --saveAsXML is masked by its
    // secret flags alone.
    if (follows_flag || i == password_index) masked[i] = std::string(kMask);
  }
  return masked;
}

std::string format_command_for_log(const Command& words) {
  std::string text = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ", ";
    text += '\'';
    for (const char c : words[i]) {
      if (c == '\'' || c == '\\') text += '\\';
      text += c;
    }
    text += '\'';
  }
  text += ']';
  return text;
}

std::string masked_command_text(const Command& command) {
  return format_command_for_log(remove_sensitive_info_from_list(command));
}

}  // namespace quarn::fms
