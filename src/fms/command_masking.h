// How a command looks when it is shown: secrets in its arguments are masked before the
// command reaches a log line.
//
// A password, encryption key or API key travels as the word after "-p", "-e" or "--key",
// and FMDeveloperTool's --saveAsXML takes the password as its third word. These words
// become quarn::kMask. The functions are pure and safe to call from any thread.
#pragma once

#include <string>

#include "fms/command_runner.h"

namespace quarn::fms {

// A copy of `words` in which every secret word is masked. Scanning goes left to right
// over the copy, so a masked word never counts as a flag for the word after it.
Command remove_sensitive_info_from_list(const Command& words);

// The words as a list literal for log lines: ['fmsadmin', '-p', '*********'].
// A single quote or backslash inside a word is preceded by a backslash.
std::string format_command_for_log(const Command& words);

// The masked command, formatted for a log line.
std::string masked_command_text(const Command& command);

}  // namespace quarn::fms
