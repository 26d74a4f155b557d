// Text encodings used on the wire: Base64 for credentials and script parameters, and
// percent-encoding for names placed into URL paths and values placed into queries.
#pragma once

#include <string>
#include <string_view>

namespace quarn {

// Standard Base64 (alphabet with "+" and "/", "=" fill) of the bytes of `text`.
std::string base64_encode(std::string_view text);

// `text` made safe as one URL path segment or one query value: every byte but the
// unreserved letters, digits and "-._~" becomes %XX (a "/" too, so a name cannot add a
// segment; "+", "&" and "=" too, so a query decoder gives back exactly `text`).
std::string percent_encode_segment(std::string_view text);

}  // namespace quarn
