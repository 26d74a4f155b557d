#include "data_api/find_request.h"

namespace quarn::data_api {

std::string exact_find_request(std::string_view text) {
  // FileMaker's find operators; the three-character ones are the UTF-8 forms of the
  // comparison signs and the ellipsis.
  static constexpr std::string_view kOperators = "=<>!?@#*\\\"~/.";
  static constexpr std::string_view kWideOperators[] = {"\u2264", "\u2265", "\u2260", "\u2026"};
  std::string request = "==";
  for (size_t at = 0; at < text.size(); ++at) {
    for (std::string_view wide : kWideOperators) {
      if (text.substr(at, wide.size()) == wide) request += '\\';
    }
    if (kOperators.find(text[at]) != std::string_view::npos) request += '\\';
    request += text[at];
  }
  return request;
}

}  // namespace quarn::data_api
