// Terminal colour codes in an installer's log, which the status reply leaves out.
#pragma once

#include <string>
#include <string_view>

namespace quarn::update {

// `text` without any colour sequence: ESC "[", any run of digits and ";", then "m". Every
// other byte, escape characters of other sequences included, stays as it was.
std::string without_colour_codes(std::string_view text);

}  // namespace quarn::update
