#include "core/request_json.h"

#include <string>

#include "core/errors.h"

namespace quarn {

nlohmann::ordered_json parse_request_json(std::string_view text) {
  // The parser reports each value's depth before going inside it: refusing there stops it
  // before a deep value is ever built.
  const auto bounded = [](int depth, nlohmann::ordered_json::parse_event_t,
                          nlohmann::ordered_json&) {
    if (depth >= kMaxRequestJsonDepth) {  // the outermost value has depth 0
      throw Error("nested deeper than " + std::to_string(kMaxRequestJsonDepth) + " levels",
                  ErrorKind::kInvalidInput);
    }
    return true;
  };
  try {
    return nlohmann::ordered_json::parse(text, bounded);
  } catch (const nlohmann::ordered_json::exception& e) {
    throw Error(e.what(), ErrorKind::kInvalidInput);  // the parser's words: what to fix
  }
}

}  // namespace quarn
