// The API-key guard of the production role: a request goes on only when its X-API-KEY
// header (name in any letter case) equals the configured key exactly. The comparison
// takes the same time whatever the value, so the key cannot be guessed by timing.
#pragma once

#include <string>
#include <string_view>

#include "http/router.h"

namespace quarn::http {

// True when `given` equals `expected` exactly; constant time in the contents.
bool api_key_matches(std::string_view given, std::string_view expected);

// The guard `authenticated`: answers 401 {"message": "Unauthorized"} for a missing or
// different key.
Guard authenticated(std::string api_key);

}  // namespace quarn::http
