// Text from outside (program output, request paths, files) is not always valid UTF-8, yet
// JSON replies and engine records must be. This makes any byte string valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace quarn {

// The bytes unchanged where they form valid UTF-8; each invalid byte becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace quarn
