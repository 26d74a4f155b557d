/*
 * Starts a self-update with the credentials of a request body and reports on one by its id. Both
 * handlers leave the work to the update functions and copy the status and body of the returned
 * UpdateReply into the HTTP response. Only an unreadable body and absent credentials are answered
 * here, before an update is started.
 */
#include "api/update_endpoints.h"

#include <optional>
#include <string>

#include "api/request_body.h"
#include "core/blank_trim.h"
#include "core/errors.h"
#include "http/json_reply.h"
#include "update/update_status.h"

namespace quarn::api {
namespace {

void reply_with(httplib::Response& response, const update::UpdateReply& reply) {
  http::reply_json(response, reply.status, reply.body);
}

// A credential of the body without blanks at its ends; nothing when it is missing, not
// text or blank.
std::optional<std::string> credential(const RequestBody& body, const std::string& name) {
  // Looked up directly and not through RequestBody::text, so that a bad member gives nothing
  // instead of throwing: " admin " gives "admin", while 5, null and " " give nothing.
  const auto found = body.json().find(name);
  if (found == body.json().end() || !found->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_blanks(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  // Copied, since the trimmed view points into the body's own string.
  return std::string(trimmed);
}

http::Endpoint start_update(const update::UpdateServices& services) {
  return [services](const httplib::Request& request, const http::PathParams&,
                    httplib::Response& response) {
    // Optional because the body is needed after the try block and RequestBody has no default
    // constructor.
    std::optional<RequestBody> body;
    try {
      body = RequestBody::parse(request.body);
    } catch (const Error& e) {
      http::reply_json(response, 400, {{"error", e.what()}});
      return;
    }
    const std::optional<std::string> username = credential(*body, "username");
    const std::optional<std::string> password = credential(*body, "password");
    if (!username || !password) {
      // Clients find this refusal under "message", but the one for a body that does not parse
      // under "error".
      http::reply_json(response, 400, {{"message", "Username and password for fmsadmin required"}});
      return;
    }
    reply_with(response, update::update_quarn(services, *username, *password));
  };
}

http::Endpoint update_status(const Settings& settings) {
  // Holds the settings by reference, so they must outlive the route.
  return [&settings](const httplib::Request&, const http::PathParams& params,
                     httplib::Response& response) {
    reply_with(response, update::get_update_status(settings, params.at("update_id")));
  };
}

}  // namespace

std::vector<http::Route> update_routes(const update::UpdateServices& services,
                                       const std::vector<http::Guard>& guards) {
  return {
      {"POST", "/update", start_update(services), guards},
      {"GET", "/update/<update_id>/status", update_status(services.common.settings), guards},
  };
}

}  // namespace quarn::api
