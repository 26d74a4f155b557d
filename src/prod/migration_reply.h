// A migration step's answer as the production route group sends it: an HTTP status and a
// JSON body with one member, `message` for the step's own answers.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quarn::prod {

struct MigrationReply {
  int status = 200;
  nlohmann::ordered_json body;

  static MigrationReply message(int status, const std::string& text) {
    return {status, {{"message", text}}};
  }
};

}  // namespace quarn::prod
