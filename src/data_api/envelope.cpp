/*
 * Turns a parsed Data API reply into an Envelope and words its refusal; the status is only copied
 * here, so a non-200 reply must carry `messages` too.
 */
#include "data_api/envelope.h"

#include "core/errors.h"
#include "core/info_file.h"

namespace quarn::data_api {

std::string Envelope::rejection() const {
  return message + " [" + std::to_string(status) + "] [" + code + "]";
}

Error Envelope::refusal(const std::string& text) const {
  return Error::refused_by_peer(text, status, code);
}

Envelope read_envelope(const http::HttpResponse& response) {
  Envelope envelope;
  envelope.status = response.status;
  envelope.document = response.json();
  const auto& messages = required_member(envelope.document, "messages");
  if (!messages.is_array() || messages.empty()) throw Error("'messages'");
  // Only the first entry is read, and front() relies on the empty check above.
  envelope.code = text_of(required_member(messages.front(), "code"));
  envelope.message = text_of(required_member(messages.front(), "message"));
  return envelope;
}

}  // namespace quarn::data_api
