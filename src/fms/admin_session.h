// One session with a FileMaker Server's Admin API: sign in with the administrator account,
// read the server's status, sign out. Building one contacts nothing; the session exists at
// the server from `sign_in` until `sign_out`, and the object signs out when it goes
// (moving it hands the session on). The token is a secret: no line shows it.
//
// A refusal (an HTTP status or an Admin API code that is not success) is a quarn::Error of
// kind kPeerRefused with that status and code. Each failure is printed, secrets masked.
// Used by one thread at a time.
#pragma once

#include <optional>
#include <string>

#include "fms/fmsadmin.h"
#include "fms/server_peer.h"

namespace quarn::fms {

class AdminSession {
 public:
  AdminSession(ServerPeer peer, AdminCredentials account);
  ~AdminSession();
  AdminSession(AdminSession&& other) noexcept;
  AdminSession& operator=(AdminSession&&) = delete;
  AdminSession(const AdminSession&) = delete;
  AdminSession& operator=(const AdminSession&) = delete;

  // Opens a session and keeps its token (a refused sign-in keeps none). Throws
  // quarn::Error "{code} [{message}]" when the Admin API refuses (956: too many sessions),
  // or "{http status} [{message}]".
  void sign_in();

  // The server's status word ("RUNNING"). Throws quarn::Error with the Admin API's
  // message.
  std::string status();

  // Ends the session, if one is held, and gives up its token. A refusal or a lost
  // connection is only printed: nothing is reported to the caller.
  void sign_out();

  // The token of the session held, if any.
  const std::optional<std::string>& token() const { return token_; }

 private:
  void print(std::string_view line) const;
  std::string quoted(std::string_view outside) const;

  ServerPeer peer_;
  AdminCredentials account_;
  std::optional<std::string> token_;
};

}  // namespace quarn::fms
