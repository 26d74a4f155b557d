// The guard of routes whose body is a JSON document: a request whose Content-Type is not
// JSON is refused before its body is read, with the JSON error body of status 415.
#pragma once

#include <string_view>

#include "http/router.h"

namespace quarn::http {

// True for "application/json", in any letter case, with or without parameters such as a
// charset.
bool is_json_content_type(std::string_view content_type);

// The guard `json_content`: 415 {"code": 415, "message": "Unsupported media type",
// "hint": ...} for a missing or other Content-Type.
Guard json_content();

}  // namespace quarn::http
