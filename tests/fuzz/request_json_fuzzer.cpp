// Fuzz target: any request body, read as the handler reads JSON from a request. The bound
// on nesting refuses exactly the values that nest 64 levels deep or more: text that the
// unbounded parser takes and that nests less comes back the same, and text that is not
// JSON stays refused. What is accepted, the console's secret masking walks without fault
// into one line without control characters.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "core/control_characters.h"
#include "core/errors.h"
#include "core/request_json.h"
#include "core/secret_mask.h"
#include "core/utf8.h"

namespace {

using Json = nlohmann::ordered_json;

// How many arrays and objects enclose the most deeply enclosed value. Walked without
// recursion: the unbounded parser's values may nest thousands of levels.
int deepest_nesting(const Json& document) {
  int deepest = 0;
  std::vector<std::pair<const Json*, int>> pending{{&document, 0}};
  while (!pending.empty()) {
    const auto [value, enclosing] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, enclosing);
    if (!value->is_structured()) continue;
    for (const Json& member : *value) pending.emplace_back(&member, enclosing + 1);
  }
  return deepest;
}

void check_masking(const Json& value) {
  const std::string line = quarn::masked_console_text(value);
  if (quarn::has_control_character(line) || quarn::to_valid_utf8(line) != line) __builtin_trap();
  quarn::mask_secret_members(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Json unbounded = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  const bool too_deep = !unbounded.is_discarded() && deepest_nesting(unbounded) >= 64;
  try {
    const Json value = quarn::parse_request_json(text);
    if (too_deep || value != unbounded) __builtin_trap();
    check_masking(value);
  } catch (const quarn::Error&) {
    // Refused as not JSON or for its depth: valid text that nests less must never be.
    if (!unbounded.is_discarded() && !too_deep) __builtin_trap();
  }
  return 0;
}
