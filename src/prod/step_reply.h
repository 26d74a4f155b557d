// What one step of a migration answers its caller: an HTTP status and a JSON object with
// one member, `message` for the step's own answers or `error` for the text of an
// unexpected error. The production API sends it as it is.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace quarn::prod {

struct StepReply {
  int status = 200;
  nlohmann::ordered_json body;

  bool operator==(const StepReply&) const = default;
};

inline StepReply message_reply(int status, std::string_view message) {
  return {status, {{"message", message}}};
}

inline StepReply error_reply(int status, std::string_view error) {
  return {status, {{"error", error}}};
}

// Another request is working on the migration's files or waiting for its tool.
inline constexpr int kConflict = 409;

}  // namespace quarn::prod
