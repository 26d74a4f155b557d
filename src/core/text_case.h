// Text compared without regard to letter case (file name extensions, member names,
// status words): the ASCII letters lowered, every other byte kept.
#pragma once

#include <string>
#include <string_view>

namespace quarn {

// `text` with A to Z lowered to a to z.
std::string lower_case(std::string_view text);

}  // namespace quarn
