// JSON replies: every body the handler sends is JSON, and every failure that the HTTP
// layer itself raises (unknown path, wrong method, malformed request, an error escaping
// an endpoint) has the body {"code": <status>, "message": <fixed text>, "hint": <why>}.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string_view>

namespace quarn::http {

// Sets status and body. Text that is not valid UTF-8 is replaced, never refused, so a
// reply can always be written.
void reply_json(httplib::Response& response, int status, const nlohmann::ordered_json& body);

// {"error": text} with status 400: how endpoints report a failure of their own work.
void reply_error(httplib::Response& response, std::string_view text);

// The fixed `message` of an error status ("Resource not found" for 404).
std::string_view error_message(int status);

// The standard description of a status, used as `hint` when the HTTP layer answers.
std::string_view standard_description(int status);

// {"code": status, "message": error_message(status), "hint": hint}.
nlohmann::ordered_json error_body(int status, std::string_view hint);

}  // namespace quarn::http
