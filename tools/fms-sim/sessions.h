// Who a request is and which session it uses, for every simulated interface: Basic and
// Bearer credentials, Data API and Admin API sessions with their 15 minutes of idle life,
// and the refuse-logins fault. Functions of the state; the caller holds the world's lock.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "sim_service.h"
#include "world.h"

namespace quarn::sim {

// Text in lower case (names of databases and schemes compare without case).
std::string lower(std::string text);

// ("account", "password") of a Basic authorisation header.
std::optional<std::pair<std::string, std::string>> basic_credentials(const SimRequest& request);

// The token of a Bearer authorisation header.
std::optional<std::string> bearer_token(const SimRequest& request);

// True when `accounts` ([{"account", "password_sha256"}]) hold these credentials.
bool known_account(const Json& accounts, const std::pair<std::string, std::string>& credentials);

// The first refuse-logins fault for `api` ("data"/"admin") and `database`, consumed;
// nothing if none applies.
std::optional<std::string> refused_login(State& state, const std::string& api,
                                         const std::string& database);

// A new session of `kind` ("data"/"admin") for `account` on `database`; its token.
std::string open_session(State& state, const std::string& kind, const std::string& database,
                         const std::string& account);

// True when `token` names a live session of `kind` for `database`; its last use is then now.
bool use_session(State& state, const std::string& kind, const std::string& token,
                 const std::string& database);

// Ends every session idle for longer than a session lives.
void drop_idle_sessions(State& state);

}  // namespace quarn::sim
