#include "migration_protocol/payload_rules.h"

#include <cmath>

#include "core/errors.h"
#include "core/json_reader.h"

namespace quarn::migration_protocol {
namespace {

using Json = nlohmann::ordered_json;

std::string missing_payload_member(const MemberPath& path, size_t) {
  return "The migration payload has no member " + dotted(path);
}

// The payload's members, a missing one told by its whole path.
JsonReader payload_reader(const Json& payload) {
  return JsonReader(payload, missing_payload_member);
}

}  // namespace

const Json& payload_member(const Json& payload, const MemberPath& path) {
  return payload_reader(payload).member(path);
}

bool payload_boolean(const Json& payload, const MemberPath& path) {
  return payload_reader(payload).boolean(path);
}

const Json& payload_object(const Json& payload, const MemberPath& path) {
  return payload_reader(payload).object(path);
}

std::string payload_text(const Json& payload, const MemberPath& path) {
  return payload_reader(payload).text(path);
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
