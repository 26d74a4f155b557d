#include "migration_protocol/payload_rules.h"

#include <cmath>

#include "core/errors.h"

namespace quarn::migration_protocol {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

const Json& payload_member(const Json& payload, const MemberPath& path) {
  const Json* value = find_member(payload, path);
  if (!value) throw Error("The migration payload has no member " + dotted(path));
  return *value;
}

bool payload_boolean(const Json& payload, const MemberPath& path) {
  const Json& value = payload_member(payload, path);
  if (!value.is_boolean()) throw Error(dotted(path) + " must be true or false");
  return value.get<bool>();
}

const Json& payload_object(const Json& payload, const MemberPath& path) {
  const Json& value = payload_member(payload, path);
  if (!value.is_object()) throw Error(dotted(path) + " must be an object");
  return value;
}

std::string payload_text(const Json& payload, const MemberPath& path) {
  const Json& value = payload_member(payload, path);
  if (!value.is_string()) throw Error(dotted(path) + " must be a text");
  return value.get<std::string>();
}

int64_t max_duration_minutes(const Json& payload) {
  const Json& value = payload_member(payload, {"migration", "max_duration"});
  const bool whole =
      value.is_number_integer() ||
      (value.is_number_float() && std::trunc(value.get<double>()) == value.get<double>());
  const double minutes = whole ? value.get<double>() : -1;
  if (minutes < 0 || minutes > static_cast<double>(kLongestMaxDurationMinutes)) {
    throw Error("migration.max_duration must be a whole number of minutes from 0 to " +
                std::to_string(kLongestMaxDurationMinutes));
  }
  return static_cast<int64_t>(minutes);
}

}  // namespace quarn::migration_protocol
