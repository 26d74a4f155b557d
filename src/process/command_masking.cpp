/*
 * Hides secrets in a command and writes it as one line of text. mask_secret_arguments judges each
 * word by its left neighbour, its distance from a flag or program name, and its own "=" form.
 * masked_command_text masks first and formats second, because masking needs the separate words
 * that formatting joins and escapes.
 */
#include "process/command_masking.h"

#include <algorithm>
#include <optional>

#include "core/secret_mask.h"
#include "process/secret_arguments.h"

namespace quarn::process {
namespace {

bool is_one_of(std::string_view word, const std::vector<std::string_view>& flags) {
  return std::find(flags.begin(), flags.end(), word) != flags.end();
}

bool is_secret_flag(std::string_view word, const SecretArguments& secrets) {
  return is_one_of(word, secrets.flags) || is_one_of(word, secrets.assignable_flags);
}

// The flag of a "<flag>=<secret>" word, when `word` is one.
std::optional<std::string_view> assigned_flag(std::string_view word,
                                              const SecretArguments& secrets) {
  const size_t equals = word.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  // The first "=" splits the word, so a secret that contains "=" itself is hidden whole:
  // "--key=a=b" yields the flag "--key" if that is assignable.
  const std::string_view flag = word.substr(0, equals);
  if (!is_one_of(flag, secrets.assignable_flags)) return std::nullopt;
  return flag;
}

// The word's last path segment, with either separator.
std::string_view file_name_of(std::string_view word) {
  const size_t separator = word.find_last_of("/\\");
  return separator == std::string_view::npos ? word : word.substr(separator + 1);
}

// True when the word at `index` sits `offset` words after the first word `names_flag`
// accepts, for one of `secrets`.
template <typename NamesFlag>
bool sits_after(const Command& words, size_t index, const std::vector<PositionalSecret>& secrets,
                NamesFlag names_flag) {
  return std::any_of(secrets.begin(), secrets.end(), [&](const PositionalSecret& secret) {
    // Only the first match counts, even if the flag occurs again later. With the flag at index 1
    // and offset 3, index 4 is the secret.
    const auto flag = std::find_if(words.begin(), words.end(), [&](const std::string& word) {
      return names_flag(word, secret.flag);
    });
    if (flag == words.end()) return false;
    return static_cast<size_t>(flag - words.begin()) + secret.offset == index;
  });
}

bool is_positional_secret(const Command& words, size_t index, const SecretArguments& secrets) {
  const auto same_word = [](std::string_view word, std::string_view flag) { return word == flag; };
  const auto same_program = [](std::string_view word, std::string_view program) {
    return file_name_of(word) == program;
  };
  return sits_after(words, index, secrets.positional, same_word) ||
         sits_after(words, index, secrets.after_program, same_program);
}

}  // namespace

Command mask_secret_arguments(const Command& words, const SecretArguments& secrets) {
  Command masked = words;
  for (size_t i = 0; i < masked.size(); ++i) {
    const bool follows_flag = i > 0 && is_secret_flag(masked[i - 1], secrets);
    // Positions are looked up in the unmasked words, so a flag that was itself masked as a secret
    // still marks the words it governs. This test comes before the "=" form, so a secret that
    // happens to look like "<flag>=x" is replaced completely.
    if (follows_flag || is_positional_secret(words, i, secrets)) {
      masked[i] = std::string(kMask);
    } else if (const std::optional<std::string_view> flag = assigned_flag(masked[i], secrets)) {
      // The flag is a view into masked[i]; the new string is built in full before the assignment
      // replaces the text it points to.
      masked[i] = std::string(*flag) + "=" + std::string(kMask);
    }
  }
  return masked;
}

Command remove_sensitive_info_from_list(const Command& words) {
  return mask_secret_arguments(words, known_secret_arguments());
}

std::string format_command_for_log(const Command& words) {
  std::string text = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ", ";
    text += '\'';
    for (const char c : words[i]) {
      // An unescaped quote would read as the end of the word: it's becomes 'it\'s'.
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

}  // namespace quarn::process
