// The rules of a migration payload that both roles apply: how a required member is read,
// with the texts of a missing one or one of the wrong kind, and the one rule for the
// migration's time limit. The production handler checks a whole payload with these at
// create; the development handler checks the time limit before it sends a migration.
// Plain functions of the payload; safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json_members.h"

namespace quarn::migration_protocol {

// The longest time limit a migration may ask for: one year.
inline constexpr int64_t kLongestMaxDurationMinutes = 525'600;

// The member at `path`. Throws quarn::Error "The migration payload has no member {path}"
// when it is missing.
const nlohmann::ordered_json& payload_member(const nlohmann::ordered_json& payload,
                                             const MemberPath& path);

// The boolean at `path`. Throws quarn::Error as payload_member, or "{path} must be true
// or false".
bool payload_boolean(const nlohmann::ordered_json& payload, const MemberPath& path);

// The object at `path`. Throws quarn::Error as payload_member, or "{path} must be an
// object".
const nlohmann::ordered_json& payload_object(const nlohmann::ordered_json& payload,
                                             const MemberPath& path);

// The text at `path`. Throws quarn::Error as payload_member, or "{path} must be a text".
std::string payload_text(const nlohmann::ordered_json& payload, const MemberPath& path);

// migration.max_duration in minutes. Throws quarn::Error as payload_member, or
// "migration.max_duration must be a whole number of minutes from 0 to 525600".
int64_t max_duration_minutes(const nlohmann::ordered_json& payload);

}  // namespace quarn::migration_protocol
