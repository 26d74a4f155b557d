// Fuzz target: any text as an installer's log and as its update.json, read as an update's
// status reply reads them. Leaving out colour codes drops only the bytes of those
// sequences and keeps every other byte in order; the log the reply carries is valid UTF-8,
// so the reply can always be written as JSON.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "update/colour_codes.h"

namespace {

using Json = nlohmann::ordered_json;

// The bytes of `text` that can never belong to a colour sequence, in order.
std::string outside_any_sequence(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    const bool may_belong =
        c == '\x1b' || c == '[' || c == ';' || c == 'm' || (c >= '0' && c <= '9');
    if (!may_belong) kept += c;
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string clean = quarn::update::without_colour_codes(text);
  if (clean.size() > text.size() || outside_any_sequence(clean) != outside_any_sequence(text)) {
    __builtin_trap();
  }
  const std::string log = quarn::to_valid_utf8(clean);
  if (quarn::to_valid_utf8(log) != log) __builtin_trap();

  Json reply = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!reply.is_object()) reply = Json::object();
  reply["log"] = log;
  // Strict: throws, and so ends the run, when the log is not valid UTF-8.
  Json{{"log", log}}.dump();
  reply.dump(-1, ' ', false, Json::error_handler_t::replace);
  return 0;
}
