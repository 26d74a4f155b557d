/*
 * Opens, closes or queries one hosted file on this server for a client that has passed the
 * authentication guard. file_endpoint puts the same frame around each of the three actions: it
 * checks the content type, reads the body into a HostedFileRequest, makes an Fmsadmin for this
 * request and lets the action write the reply. An Error from the reading or the action becomes a
 * 500.
 */
#include "api/hosted_file_endpoints.h"

#include <functional>
#include <optional>
#include <string>

#include "api/request_body.h"
#include "core/errors.h"
#include "core/secret_mask.h"
#include "fms/fmsadmin.h"
#include "http/json_reply.h"

namespace quarn::api {
namespace {

using Json = nlohmann::ordered_json;

// One file request as its body names it.
struct HostedFileRequest {
  fms::AdminCredentials admin;
  std::string file_name;
  std::optional<std::string> ear_key;
};

// Answers the request; a failure's text never shows the password or key.
using FileAction =
    std::function<void(fms::Fmsadmin&, const HostedFileRequest&, httplib::Response&)>;

HostedFileRequest read_file_request(const httplib::Request& request) {
  const RequestBody body = RequestBody::parse(request.body);
  return {{body.text({"username"}), body.text({"password"})},
          body.text({"file_name"}),
          body.optional_text({"ear_key"})};
}

http::Endpoint file_endpoint(const ProductionServices& services, FileAction action) {
  return
      [&services, action = std::move(action)](
          const httplib::Request& request, const http::PathParams&, httplib::Response& response) {
        // The whole header value is compared, so `application/json; charset=utf-8` is answered 400
        // as well.
        if (request.get_header_value("Content-Type") != "application/json") {
          http::reply_json(response, 400, {{"message", "Content-Type must be application/json"}});
          return;
        }
        // Declared outside the try so that the catch can tell how far the request got: once it has
        // been read, its password and key are masked in the error text; before that there are no
        // values to mask with.
        std::optional<HostedFileRequest> file;
        try {
          file = read_file_request(request);
          fms::Fmsadmin fmsadmin(services.common.runner, services.common.clock,
                                 services.common.settings.fmsadmin_path);
          action(fmsadmin, *file, response);
        } catch (const Error& e) {
          const std::string text =
              file ? mask_secret_values(e.what(), {file->admin.password, file->ear_key}) : e.what();
          http::reply_json(response, 500, {{"error", text}});
        }
      };
}

void close_file(fms::Fmsadmin& fmsadmin, const HostedFileRequest& file,
                httplib::Response& response) {
  // A false result gives a 500 with `message`, whereas a thrown Error gives a 500 with `error`
  // from file_endpoint.
  if (fmsadmin.close_fmp12(file.admin, file.file_name)) {
    http::reply_json(response, 200, {{"message", "FMP12 closed successfully"}});
  } else {
    http::reply_json(response, 500, {{"message", "FMP12 could not be closed"}});
  }
}

void open_file(fms::Fmsadmin& fmsadmin, const HostedFileRequest& file,
               httplib::Response& response) {
  // A failure reaches the reply only as a thrown Error; once this call returns, the answer is 200.
  fmsadmin.open_fmp12(file.admin, file.file_name, file.ear_key);
  http::reply_json(response, 200, {{"message", "FMP12 opened successfully"}});
}

void file_status(fms::Fmsadmin& fmsadmin, const HostedFileRequest& file,
                 httplib::Response& response) {
  http::reply_json(response, 200,
                   {{"status", fmsadmin.check_fmp12_status(file.admin, file.file_name).status}});
}

}  // namespace

std::vector<http::Route> hosted_file_routes(const ProductionServices& services,
                                            const http::Guard& authenticated) {
  return {
      {"POST", "/close_fmp12", file_endpoint(services, close_file), {authenticated}},
      {"POST", "/open_fmp12", file_endpoint(services, open_file), {authenticated}},
      {"POST", "/check_file_status", file_endpoint(services, file_status), {authenticated}},
  };
}

}  // namespace quarn::api
