#include "http/server_bindings.h"

#include <unistd.h>

#include <exception>

#include <fmt/format.h>

#include "core/logging.h"
#include "http/json_reply.h"

namespace quarn::http {
namespace {

using HandlerResponse = httplib::Server::HandlerResponse;

// Request targets go into the log file: keep each line one line and drop query strings,
// which may carry values that are not for a log.
std::string printable_target(std::string_view target) {
  target = target.substr(0, target.find('?'));
  std::string printable;
  for (const unsigned char c : target) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      printable += fmt::format("\\x{:02x}", c);
    } else {
      printable += static_cast<char>(c);
    }
  }
  return printable;
}

std::string method_for_log(std::string_view method) {
  std::string printable = printable_target(method);
  return printable.empty() ? "-" : printable;
}

// Statuses the library answers by itself arrive with an empty body; endpoints' own
// failure replies already have theirs and stay as they are.
HandlerResponse fill_error_body(const httplib::Request&, httplib::Response& response) {
  if (!response.body.empty()) return HandlerResponse::Unhandled;
  reply_json(response, response.status,
             error_body(response.status, standard_description(response.status)));
  return HandlerResponse::Handled;
}

void answer_escaped_error(const httplib::Request& request, httplib::Response& response,
                          std::exception_ptr error) {
  std::string hint = "Unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    hint = e.what();
  } catch (...) {
  }
  logging::component(logging::kHttpError)
      ->error("Error handling request {} {}: {}", method_for_log(request.method),
              printable_target(request.target), hint);
  reply_json(response, 500, error_body(500, hint));
}

}  // namespace

bool answer_before_body(const Router& router, const httplib::Request& request,
                        httplib::Response& response) {
  if (request.path.size() > kMaxPathLength) {
    reply_json(response, 414, error_body(414, standard_description(414)));
    return true;
  }
  const Resolution resolution = router.resolve(request.method, request.path);
  if (std::holds_alternative<PathNotFound>(resolution)) {
    reply_json(response, 404, error_body(404, standard_description(404)));
    return true;
  }
  if (std::holds_alternative<MethodNotAllowed>(resolution)) {
    reply_json(response, 405, error_body(405, standard_description(405)));
    return true;
  }
  const auto& [route, params] = std::get<RouteMatch>(resolution);
  for (const Guard& guard : route->guards) {
    if (!guard(request, params, response)) return true;
  }
  return false;
}

void run_endpoint(const Router& router, const httplib::Request& request,
                  httplib::Response& response) {
  const Resolution resolution = router.resolve(request.method, request.path);
  const auto* match = std::get_if<RouteMatch>(&resolution);
  if (!match) {  // answered before the body was read; not reached
    reply_json(response, 404, error_body(404, standard_description(404)));
    return;
  }
  match->route->endpoint(request, match->params, response);
}

void serve(const Router& router, const httplib::Request& request, httplib::Response& response) {
  if (!answer_before_body(router, request, response)) run_endpoint(router, request, response);
}

std::string access_line(const httplib::Request& request, const httplib::Response& response) {
  // Requests the library refuses while reading them come without an address.
  const std::string& client = request.remote_addr.empty() ? std::string("-") : request.remote_addr;
  return fmt::format("{} \"{} {} {}\" {} {} (worker {})", client,
                     method_for_log(request.method), printable_target(request.target),
                     printable_target(request.version), response.status, response.body.size(),
                     ::getpid());
}

void bind_router(httplib::Server& server, std::shared_ptr<const Router> router) {
  // Requests the route table refuses are answered before their body is read, so a client
  // without the key cannot make the server take in an upload first.
  server.set_pre_routing_handler(
      [router](const httplib::Request& request, httplib::Response& response) {
        return answer_before_body(*router, request, response) ? HandlerResponse::Handled
                                                              : HandlerResponse::Unhandled;
      });
  // The route table matches paths, not the library's patterns: this one only hands every
  // request that passed the check above (paths already bounded in length) to its endpoint.
  const auto handler = [router](const httplib::Request& request, httplib::Response& response) {
    run_endpoint(*router, request, response);
  };
  const std::string every_path = "/.*";
  server.Get(every_path, handler);
  server.Post(every_path, handler);
  server.Put(every_path, handler);
  server.Patch(every_path, handler);
  server.Delete(every_path, handler);
  server.Options(every_path, handler);
  server.set_error_handler(httplib::Server::HandlerWithResponse(fill_error_body));
  server.set_exception_handler(answer_escaped_error);
  server.set_logger([access_log = logging::component(logging::kHttpAccess)](
                        const httplib::Request& request, const httplib::Response& response) {
    access_log->info(access_line(request, response));
  });
}

}  // namespace quarn::http
