// Random version 4 UUIDs, used for operation ids and commit hashes.
#pragma once

#include <string>

namespace quarn {

// A new UUID from the secure random source in its canonical text form: 36 characters,
// lower-case hexadecimal digits grouped 8-4-4-4-12 by hyphens. Throws quarn::Error when
// the random source fails.
std::string random_uuid_v4();

}  // namespace quarn
