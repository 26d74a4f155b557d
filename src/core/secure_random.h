// Random bytes from the system's secure source, for secrets such as SECRET_KEY.
#pragma once

#include <cstddef>
#include <string>

namespace quarn {

// `count` bytes from the operating system's secure random source.
// Throws quarn::Error when the source cannot deliver.
std::string secure_random_bytes(size_t count);

}  // namespace quarn
