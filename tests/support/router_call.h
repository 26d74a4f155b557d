// One request served by a route table as the HTTP server serves it, for endpoint tests: the
// reply's status and its body read as JSON (a discarded value when it is not JSON).
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "http/router.h"
#include "http/server_bindings.h"

namespace quarn::testing {

struct RouterReply {
  int status;
  nlohmann::ordered_json body;
};

inline RouterReply call_router(const http::Router& router, const std::string& method,
                               const std::string& path, const std::string& body,
                               const std::optional<std::string>& content_type = std::nullopt) {
  httplib::Request request;
  request.method = method;
  request.path = path;
  request.body = body;
  if (content_type) request.set_header("Content-Type", *content_type);
  httplib::Response response;
  http::serve(router, request, response);
  return {response.status, nlohmann::ordered_json::parse(response.body, nullptr, false)};
}

}  // namespace quarn::testing
