/*
 * Writes JSON replies and supplies the fixed texts of HTTP error statuses. reply_error() goes
 * through reply_json(), which serialises the body and sets the content type, while error_body()
 * builds the object from a status and a hint without sending it. The caller passes that object to
 * reply_json() itself, with the same status.
 */
#include "http/json_reply.h"

#include <string>

namespace quarn::http {

void reply_json(httplib::Response& response, int status, const nlohmann::ordered_json& body) {
  response.status = status;
  response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       "application/json");
}

void reply_error(httplib::Response& response, std::string_view text) {
  reply_json(response, 400, {{"error", text}});
}

// The views returned point at string literals, so they stay valid for the life of the program.
std::string_view error_message(int status) {
  switch (status) {
    case 400:
      return "Bad request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Resource not found";
    case 405:
      return "Method not allowed";
    case 413:
      return "Payload too large";
    case 414:
      return "URI too long";
    case 415:
      return "Unsupported media type";
    case 416:
      return "Range not satisfiable";
    case 431:
      return "Request header fields too large";
    case 500:
      return "Unknown Quarn API Error";
    case 503:
      return "Service unavailable";
    default:
      // Statuses without a text of their own fall back by class: 409 gives "Bad request", 502
      // gives "Unknown Quarn API Error".
      return status < 500 ? "Bad request" : "Unknown Quarn API Error";
  }
}

std::string_view standard_description(int status) {
  switch (status) {
    case 400:
      return "The server could not understand the request.";
    case 401:
      return "The server could not verify that you are authorized to access the URL.";
    case 403:
      return "You do not have the permission to access the requested resource.";
    case 404:
      return "The requested URL was not found on the server.";
    case 405:
      return "The method is not allowed for the requested URL.";
    case 413:
      return "The request body is larger than the server accepts.";
    case 414:
      return "The request URL is longer than the server accepts.";
    case 415:
      return "The request body is not of a media type the endpoint takes.";
    case 416:
      return "The requested range cannot be served.";
    case 431:
      return "The request headers are larger than the server accepts.";
    case 500:
      return "The server met an internal error and could not complete the request.";
    case 503:
      return "The server cannot serve the request now.";
    default:
      return "The request could not be served.";
  }
}

// ordered_json keeps the keys in the order written here, so the serialised body starts with
// "code".
nlohmann::ordered_json error_body(int status, std::string_view hint) {
  return {{"code", status}, {"message", error_message(status)}, {"hint", hint}};
}

}  // namespace quarn::http
