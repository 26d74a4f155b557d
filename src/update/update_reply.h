// What the update operations answer: the HTTP status and the JSON body, as the endpoints
// send them unchanged.
#pragma once

#include <nlohmann/json.hpp>

namespace quarn::update {

struct UpdateReply {
  int status = 0;
  nlohmann::ordered_json body;
};

}  // namespace quarn::update
