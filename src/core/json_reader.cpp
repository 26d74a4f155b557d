#include "core/json_reader.h"

#include "core/control_characters.h"
#include "core/errors.h"

namespace quarn {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void refuse_kind(const MemberPath& path, std::string_view kind) {
  throw Error(dotted(path) + " must be " + std::string(kind));
}

}  // namespace

std::string JsonReader::quoted_missing_name(const MemberPath& path, size_t missing_at) {
  return "'" + escape_control_characters(path[missing_at]) + "'";
}

const Json& JsonReader::member(const MemberPath& path) const {
  size_t missing_at = 0;
  const Json* found = find_member(document_, path, &missing_at);
  if (!found) throw Error(missing_(path, missing_at), ErrorKind::kMissingMember);
  return *found;
}

std::string JsonReader::text(const MemberPath& path) const {
  const Json& value = member(path);
  if (!value.is_string()) refuse_kind(path, "a text");
  return value.get<std::string>();
}

bool JsonReader::boolean(const MemberPath& path) const {
  const Json& value = member(path);
  if (!value.is_boolean()) refuse_kind(path, "true or false");
  return value.get<bool>();
}

const Json& JsonReader::object(const MemberPath& path) const {
  const Json& value = member(path);
  if (!value.is_object()) refuse_kind(path, "an object");
  return value;
}

const Json& JsonReader::list(const MemberPath& path) const {
  const Json& value = member(path);
  if (!value.is_array()) refuse_kind(path, "a list");
  return value;
}

int64_t JsonReader::whole_number(const MemberPath& path) const {
  const std::optional<int64_t> number = record_id_of(member(path));
  if (!number) refuse_kind(path, "a whole number");
  return *number;
}

std::optional<std::string> JsonReader::optional_text(const MemberPath& path) const {
  const Json* value = find_member(document_, path);
  if (!value || value->is_null()) return std::nullopt;
  return text(path);
}

std::optional<std::string> JsonReader::text_if_any(const MemberPath& path) const {
  const Json* value = find_member(document_, path);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> JsonReader::boolean_if_any(const MemberPath& path) const {
  const Json* value = find_member(document_, path);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<int64_t> JsonReader::whole_number_if_any(const MemberPath& path) const {
  const Json* value = find_member(document_, path);
  return value ? record_id_of(*value) : std::nullopt;
}

}  // namespace quarn
