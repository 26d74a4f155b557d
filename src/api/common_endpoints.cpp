/*
 * Builds two handlers: a fixed reply to ping, and the configuration file's contents with secrets
 * masked before they reach the response.
 */
#include "api/common_endpoints.h"

#include "core/errors.h"
#include "core/info_file.h"
#include "core/secret_mask.h"
#include "http/json_reply.h"

namespace quarn::api {

http::Endpoint ping() {
  return [](const httplib::Request&, const http::PathParams&, httplib::Response& response) {
    http::reply_json(response, 200, {{"message", "pong"}});
  };
}

http::Endpoint info(std::filesystem::path info_file) {
  // The path is moved into the handler, which therefore does not depend on the caller's copy.
  return [file = std::move(info_file)](const httplib::Request&, const http::PathParams&,
                                       httplib::Response& response) {
    try {
      http::reply_json(response, 200, mask_secret_members(read_info_file(file)));
    } catch (const Error& e) {
      http::reply_error(response, e.what());
    }
  };
}

}  // namespace quarn::api
