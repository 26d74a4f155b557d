/*
 * Answers 415 to a request whose media type is not JSON, and lets the others go on by returning
 * true. Parameters after the type are ignored.
 */
#include "http/content_type_guard.h"

#include <algorithm>
#include <cctype>

#include "http/json_reply.h"

namespace quarn::http {

bool is_json_content_type(std::string_view content_type) {
  // Without a semicolon find gives npos and the whole text is kept. "Application/JSON ;
  // charset=utf-8" becomes "Application/JSON" once the blank is trimmed.
  std::string_view media_type = content_type.substr(0, content_type.find(';'));
  while (!media_type.empty() && (media_type.back() == ' ' || media_type.back() == '\t')) {
    media_type.remove_suffix(1);
  }
  constexpr std::string_view kJson = "application/json";
  // Only the given side is lowered, since kJson is already in lower case.
  return std::ranges::equal(media_type, kJson, [](unsigned char given, unsigned char wanted) {
    return std::tolower(given) == wanted;
  });
}

Guard json_content() {
  return [](const httplib::Request& request, const PathParams&, httplib::Response& response) {
    if (is_json_content_type(request.get_header_value("Content-Type"))) return true;
    reply_json(response, 415,
               error_body(415,
                          "The request body must be JSON, sent with the Content-Type "
                          "application/json."));
    return false;
  };
}

}  // namespace quarn::http
