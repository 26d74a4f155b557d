// Find requests in the Data API's query syntax, built so that a value is matched as it is
// written.
#pragma once

#include <string>
#include <string_view>

namespace quarn::data_api {

// A find request matching the whole field with `text` taken literally: "==" and `text`
// with a backslash before each character a find request reads as an operator.
std::string exact_find_request(std::string_view text);

}  // namespace quarn::data_api
