#include "api/request_body.h"

#include <algorithm>
#include <charconv>

#include "core/control_characters.h"
#include "core/errors.h"
#include "core/secret_mask.h"

namespace quarn::api {
namespace {

using Json = nlohmann::ordered_json;

std::optional<int64_t> digits_value(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

[[noreturn]] void refuse_record_id(std::string_view name) {
  throw Error(std::string(name) + " must be a record id (decimal digits)");
}

}  // namespace

RequestBody RequestBody::parse(std::string_view text) {
  Json json;
  try {
    json = Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw Error(std::string("Invalid JSON body: ") + e.what());
  }
  if (!json.is_object()) throw Error("The request body must be a JSON object");
  return RequestBody(std::move(json));
}

const Json& RequestBody::member(const MemberPath& path) const {
  const Json* current = &json_;
  for (const std::string_view name : path) {
    const auto found = current->is_object() ? current->find(name) : current->end();
    if (!current->is_object() || found == current->end()) {
      throw Error("'" + escape_control_characters(name) + "'");
    }
    current = &*found;
  }
  return *current;
}

std::string RequestBody::text(const MemberPath& path) const {
  const Json& value = member(path);
  if (!value.is_string()) throw Error(dotted(path) + " must be a text");
  return value.get<std::string>();
}

std::optional<std::string> RequestBody::optional_text(const MemberPath& path) const {
  try {
    if (member(path).is_null()) return std::nullopt;
  } catch (const Error&) {
    return std::nullopt;
  }
  return text(path);
}

const Json& RequestBody::list(const MemberPath& path) const {
  const Json& value = member(path);
  if (!value.is_array()) throw Error(dotted(path) + " must be a list");
  return value;
}

int64_t RequestBody::record_id(const MemberPath& path) const {
  const auto id = record_id_of(member(path));
  if (!id) refuse_record_id(dotted(path));
  return *id;
}

std::string RequestBody::masked_for_console() const { return masked_console_text(json_); }

std::string dotted(const MemberPath& path) {
  std::string text;
  for (const std::string_view name : path) {
    if (!text.empty()) text += '.';
    text += name;
  }
  return text;
}

std::optional<int64_t> record_id_of(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<int64_t>();
    if (number < 0) return std::nullopt;
    return number;
  }
  if (value.is_string()) return digits_value(value.get_ref<const std::string&>());
  return std::nullopt;
}

int64_t record_id_parameter(std::string_view name, std::string_view value) {
  const auto id = digits_value(value);
  if (!id) refuse_record_id(name);
  return *id;
}

}  // namespace quarn::api
