// JSON text from a request, parsed with a bound on how deeply it nests. Code that walks a
// body (masking secrets for the console, copying members) recurses once per level, so a
// body of thousands of nested objects would exhaust a thread's stack; no request the
// handler serves nests more than a few levels.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace quarn {

inline constexpr int kMaxRequestJsonDepth = 64;

// The parsed value. Throws nlohmann::json::exception for text that is not JSON: a
// parse_error, or an out_of_range for a number no double holds ("1e999"); and
// quarn::Error "nested deeper than 64 levels" for a value that nests deeper than that.
nlohmann::ordered_json parse_request_json(std::string_view text);

}  // namespace quarn
