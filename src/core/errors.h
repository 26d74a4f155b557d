// The one error type of the handler. Its text is what users, logs and replies see, so
// it is written exactly as the message that should appear there; its kind is what code
// that handles it decides by, never the text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace quarn {

// What happened, as far as the code that catches the error needs to tell.
enum class ErrorKind {
  kLocal,          // our own work or rules failed: the kind of every error unless it says more
  kPeerRefused,    // a peer answered and refused: its HTTP status and its own code, if any
  kTimedOut,       // the work ran past its time limit
  kCanceled,       // someone stopped the work on purpose
  kMissingMember,  // a JSON document the handler reads lacks a member it needs; the text
                   // is the member's name, quoted
  kInvalidInput,   // what an outside party sent cannot be read at all (not JSON, nested
                   // too deeply)
};

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text, ErrorKind kind = ErrorKind::kLocal)
      : std::runtime_error(text), kind_(kind) {}

  // A peer's refusal: the HTTP status it answered with and the code it gave in its reply
  // (empty when it gave none).
  static Error refused_by_peer(const std::string& text, int http_status,
                               std::string peer_code = {}) {
    Error error(text, ErrorKind::kPeerRefused);
    error.http_status_ = http_status;
    error.peer_code_ = std::move(peer_code);
    return error;
  }

  ErrorKind kind() const { return kind_; }
  // The peer's HTTP status for kPeerRefused; 0 for every other kind.
  int http_status() const { return http_status_; }
  // The peer's own code for kPeerRefused, when its reply carried one; else empty.
  const std::string& peer_code() const { return peer_code_; }

  // True for a peer's refusal with `status`.
  bool refused_with_status(int status) const {
    return kind_ == ErrorKind::kPeerRefused && http_status_ == status;
  }
  // True for a peer's refusal carrying its own `code`.
  bool refused_with_code(std::string_view code) const {
    return kind_ == ErrorKind::kPeerRefused && peer_code_ == code;
  }

 private:
  ErrorKind kind_;
  int http_status_ = 0;
  std::string peer_code_;
};

}  // namespace quarn
