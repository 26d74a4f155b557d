// What every simulated HTTP interface answers: a status and a JSON body. Helpers build the
// envelopes of the Data API ("messages" with "code" and "message") and of the Admin API
// ("messages" with "code" and "text"). Pure.
#pragma once

#include <string>

#include "world.h"

namespace quarn::sim {

struct ApiReply {
  int status = 200;
  Json body = Json::object();
};

// {"response": response, "messages": [{"code": "0", "message": "OK"}]} with status 200.
ApiReply data_ok(Json response = Json::object());
// {"response": {}, "messages": [{"code": code, "message": message}]}.
ApiReply data_error(int status, const std::string& code, const std::string& message);
// The Admin API's envelopes (member "text" instead of "message").
ApiReply admin_ok(Json response = Json::object());
ApiReply admin_error(int status, const std::string& code, const std::string& text);

// Standard Base64 decoding; nothing when `text` is not Base64.
std::optional<std::string> base64_decode(const std::string& text);
std::string base64_encode(const std::string& bytes);

}  // namespace quarn::sim
