/*
 * Reduces a reply to its status and first message, and builds literal find requests from plain
 * text.
 */
#include "engine/data_api.h"

#include "core/errors.h"

namespace quarn::engine {

std::string Envelope::rejection() const {
  // Status 401, code "952" and message "Invalid token" give "Invalid token [401] [952]".
  return message + " [" + std::to_string(status) + "] [" + code + "]";
}

Envelope read_envelope(const http::HttpResponse& response) {
  Envelope envelope;
  envelope.status = response.status;
  envelope.document = response.json();
  const auto& messages = required_member(envelope.document, "messages");
  // Guards the front() calls below, which need a non-empty array.
  if (!messages.is_array() || messages.empty()) throw Error("'messages'");
  envelope.code = text_of(required_member(messages.front(), "code"));
  envelope.message = text_of(required_member(messages.front(), "message"));
  return envelope;
}

std::string exact_find_request(std::string_view text) {
  // FileMaker's find operators; the three-character ones are the UTF-8 forms of the
  // comparison signs and the ellipsis.
  static constexpr std::string_view kOperators = "=<>!?@#*\\\"~/.";
  static constexpr std::string_view kWideOperators[] = {"\u2264", "\u2265", "\u2260", "\u2026"};
  // The text a*b becomes ==a\*b.
  std::string request = "==";
  for (size_t at = 0; at < text.size(); ++at) {
    for (std::string_view wide : kWideOperators) {
      // The backslash goes before the first byte of the sign; its remaining bytes match no
      // operator and follow unchanged.
      if (text.substr(at, wide.size()) == wide) request += '\\';
    }
    if (kOperators.find(text[at]) != std::string_view::npos) request += '\\';
    request += text[at];
  }
  return request;
}

}  // namespace quarn::engine
