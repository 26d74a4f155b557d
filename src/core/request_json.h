// JSON text from a request, parsed with a bound on how deeply it nests. Code that walks a
// body (masking secrets for the console, copying members) recurses once per level, so a
// body of thousands of nested objects would exhaust a thread's stack; no request the
// handler serves nests more than a few levels.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace quarn {

inline constexpr int kMaxRequestJsonDepth = 64;

// The parsed value. Throws quarn::Error of kind kInvalidInput: with the parser's words for
// text that is not JSON (a number no double holds, "1e999", included), "nested deeper
// than 64 levels" for a value that nests deeper than that.
nlohmann::ordered_json parse_request_json(std::string_view text);

}  // namespace quarn
