// The envelope every Data API reply comes in (`messages` and `response`), as the engine's
// records and the FileMaker Server file scripts both read it.
//
// Every reply is read before its status is looked at: a reply that is not JSON or has no
// `messages` fails the call the same way a transport failure does. Pure functions; safe
// from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/errors.h"
#include "http/http_client.h"

namespace quarn::data_api {

struct Envelope {
  int status = 0;
  nlohmann::ordered_json document;  // the whole reply
  std::string code;                 // messages[0].code ("0" on success)
  std::string message;              // messages[0].message

  bool ok() const { return status == 200; }
  // "{message} [{status}] [{code}]": how a rejected request is reported.
  std::string rejection() const;
  // The engine's or server's refusal as an error: `text` as its text, the reply's HTTP
  // status and its message code as the peer's, so that callers decide by the code.
  Error refusal(const std::string& text) const;
};

// Reads messages[0].code and messages[0].message of a reply.
// Throws quarn::Error "Reply is not JSON", or "'messages'" / "'code'" / "'message'" when a
// member is missing.
Envelope read_envelope(const http::HttpResponse& response);

}  // namespace quarn::data_api
