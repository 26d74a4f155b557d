// One field's find request as FileMaker reads it (Data API `_find`), on the field's text:
//   ==text   the whole field matches text
//   =text    every word of text is a whole word of the field; "=" alone: the field is empty
//   text     every word of text begins a word of the field (no operator)
//   *        (alone) any value
// In the text, `*` stands for any characters and `@` for one, `\` makes the next character
// literal, and "quoted text" is matched literally as a phrase anywhere in the field.
// Letters compare without case. Words are runs of letters, digits and `_`.
#pragma once

#include <string>

namespace quarn::sim {

bool find_request_matches(const std::string& field_text, const std::string& request);

}  // namespace quarn::sim
