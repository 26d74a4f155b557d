// Reading numbers out of what outside programs print (process ids from pgrep, client
// counts from fmsadmin): the whole word must be the number, or it is not one.
#pragma once

#include <optional>
#include <string_view>

namespace quarn {

// The whole number `word` spells in decimal (an optional sign, then digits only), or
// nothing when it spells anything else or does not fit in a long.
std::optional<long> whole_number(std::string_view word);

}  // namespace quarn
