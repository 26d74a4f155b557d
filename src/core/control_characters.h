// Control characters in text from outside (request members, paths): they have no place in
// a name, and printed raw they could forge or garble console and log lines.
#pragma once

#include <string>
#include <string_view>

namespace quarn {

// True when `text` holds a C0 control (bytes 0x00 to 0x1F), DEL, or a C1 control in its
// UTF-8 form (U+0080 to U+009F).
bool has_control_character(std::string_view text);

// `text` fit for one console line: each control character written as an escape ("\n",
// "\r", "\t", "\x1b", "\u009b"); every other byte unchanged.
std::string escape_control_characters(std::string_view text);

}  // namespace quarn
