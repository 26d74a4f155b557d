// How a command looks when it is shown: secrets in its arguments are masked before the
// command reaches a log line.
//
// Which words are secret is data (SecretArguments, one table per program family in
// secret_arguments.h); the runner masks with all of them together, so a secret is hidden
// whichever program takes it. The functions are pure and safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "process/command_runner.h"

namespace quarn::process {

// A secret that sits `offset` words after `flag` ("--saveAsXML <file> <account> <password>":
// offset 3).
struct PositionalSecret {
  std::string_view flag;
  size_t offset;
};

struct SecretArguments {
  // The word after one of these is secret: "-p <password>".
  std::vector<std::string_view> flags;
  // As `flags`, and also written "<flag>=<secret>", where the part after "=" is secret.
  std::vector<std::string_view> assignable_flags;
  std::vector<PositionalSecret> positional;
  // As `positional`, the flag being a program named by its file name, with or without a
  // folder before it ("/opt/x/update_quarn_unix.sh <user> <password>": offset 2).
  std::vector<PositionalSecret> after_program;
};

// A copy of `words` in which every secret is kMask ("<flag>=" kept before it in the
// "=" form). Scanning goes left to right over the copy, so a masked word never counts as a
// flag for the word after it. A flag as the last word, or a positional secret beyond the
// end, masks nothing.
Command mask_secret_arguments(const Command& words, const SecretArguments& secrets);

// `words` masked with every known program's secrets (known_secret_arguments()).
Command remove_sensitive_info_from_list(const Command& words);

// The words as a list literal for log lines: ['fmsadmin', '-p', '*********'].
// A single quote or backslash inside a word is preceded by a backslash.
std::string format_command_for_log(const Command& words);

// The command masked with every known program's secrets, formatted for a log line.
std::string masked_command_text(const Command& command);

}  // namespace quarn::process
