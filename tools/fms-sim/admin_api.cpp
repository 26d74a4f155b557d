// The Admin API (/fmi/admin/api/v2/...): log in with a server administrator (within the
// session cap), log out, the server's status and its hosted files.
#include "hosting.h"
#include "sessions.h"
#include "sim_service.h"

namespace quarn::sim {
namespace {

ApiReply invalid_admin_token() { return admin_error(401, "952", "Invalid token"); }

ApiReply admin_login(State& state, const SimRequest& request) {
  // A refusal ends the login before the credentials are read, so even a correct account is turned
  // away.
  if (auto code = refused_login(state, "admin", "")) {
    return admin_error(
        401, *code,
        *code == "956" ? "Maximum number of Admin API sessions exceeded" : "Login refused");
  }
  const auto credentials = basic_credentials(request);
  if (!credentials || !known_account(state["server"]["admin_accounts"], *credentials)) {
    return admin_error(401, "212", "Invalid user account and/or password; please try again");
  }
  // The cap is tested after the credentials, so a wrong password gets 212 even when the sessions
  // are full. With the default of 5, the sixth login is refused.
  if (static_cast<int>(state["sessions"]["admin"].size()) >=
      state["server"].value("admin_session_cap", 5)) {
    return admin_error(400, "956", "Maximum number of Admin API sessions exceeded");
  }
  return admin_ok({{"token", open_session(state, "admin", "", credentials->first)}});
}

}  // namespace

ApiReply SimService::admin_api(const SimRequest& request, const std::string& rest) {
  ApiReply reply;
  world_.transact([&](State& state) {
    // Idle sessions go first, so they neither count towards the cap nor pass as valid tokens
    // below.
    drop_idle_sessions(state);
    if (rest == "user/auth" && request.method == "POST") {
      reply = admin_login(state, request);
      return;
    }
    // The prefix is 10 characters long, so the rest is the token itself. Erasing gives the number
    // of members removed, and 0, for an unknown token, becomes the 401.
    if (rest.rfind("user/auth/", 0) == 0 && request.method == "DELETE") {
      reply =
          state["sessions"]["admin"].erase(rest.substr(10)) ? admin_ok() : invalid_admin_token();
      return;
    }
    const auto token = bearer_token(request);
    // Login and logout are handled above because they need no bearer token. From here the token is
    // checked before the path, so an unknown path without one answers 401, not 404.
    if (!token || !use_session(state, "admin", *token, "")) {
      reply = invalid_admin_token();
    } else if (rest == "server/status" && request.method == "GET") {
      reply =
          admin_ok({{"status", state["server"].value("running", true) ? "RUNNING" : "STOPPED"}});
    } else if (rest == "databases" && request.method == "GET") {
      reply = admin_ok({{"databases", hosted_files_for_api(state, world_.databases())}});
    } else {
      reply = admin_error(404, "-1002", "Not found");
    }
  });
  return reply;
}

}  // namespace quarn::sim
