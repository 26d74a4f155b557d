// The Data API reply envelope as the handler reads it, and how engine values become text.
//
// Every reply is read before its status is looked at: a reply that is not JSON or has no
// `messages` fails the call the same way a transport failure does. Pure functions; safe
// from any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/info_file.h"  // required_member, text_of
#include "http/http_client.h"

namespace quarn::engine {

struct Envelope {
  int status = 0;
  nlohmann::ordered_json document;  // the whole reply
  std::string code;                 // messages[0].code ("0" on success)
  std::string message;              // messages[0].message

  bool ok() const { return status == 200; }
  // "{message} [{status}] [{code}]": how a rejected request is reported.
  std::string rejection() const;
};

// Reads messages[0].code and messages[0].message of a reply.
// Throws quarn::Error "Reply is not JSON", or "'messages'" / "'code'" / "'message'" when a
// member is missing.
Envelope read_envelope(const http::HttpResponse& response);

// An engine value as it appears in a text (core/info_file.h).
using quarn::text_of;

// A find request matching the whole field with `text` taken literally: "==" and `text`
// with a backslash before each character a find request reads as an operator.
std::string exact_find_request(std::string_view text);

}  // namespace quarn::engine
