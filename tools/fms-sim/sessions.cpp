/*
 * Reads credentials from request headers and keeps sessions in the state under their kind and
 * token. A login opens a session, and later calls renew it through use_session, which compares the
 * idle time with the same limit as the sweep in drop_idle_sessions.
 */
#include "sessions.h"

#include <algorithm>

#include "api_reply.h"

namespace quarn::sim {
namespace {

constexpr long long kSessionIdleSeconds = 15LL * 60;

}  // namespace

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), ::tolower);
  return text;
}

std::optional<std::pair<std::string, std::string>> basic_credentials(const SimRequest& request) {
  const auto header = request.header("authorization");
  // substr accepts a header shorter than the scheme, which then fails the comparison. The blank
  // belongs to the scheme, so the rest starts at index 6.
  if (!header || lower(header->substr(0, 6)) != "basic ") return std::nullopt;
  const auto decoded = base64_decode(header->substr(6));
  if (!decoded) return std::nullopt;
  // The first colon separates the two, so a password may hold colons: "ann:a:b" gives "ann" and
  // "a:b".
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::pair(decoded->substr(0, colon), decoded->substr(colon + 1));
}

std::optional<std::string> bearer_token(const SimRequest& request) {
  const auto header = request.header("authorization");
  if (!header || lower(header->substr(0, 7)) != "bearer ") return std::nullopt;
  return header->substr(7);
}

bool known_account(const Json& accounts, const std::pair<std::string, std::string>& credentials) {
  return std::any_of(accounts.begin(), accounts.end(), [&](const Json& account) {
    return account.value("account", "") == credentials.first &&
           account.value("password_sha256", "") == sha256_hex(credentials.second);
  });
}

std::optional<std::string> refused_login(State& state, const std::string& api,
                                         const std::string& database) {
  Json& faults = state["faults"]["refuse_logins"];
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    const std::string code = (*it).value("code", "952");
    // A fault that names no interface goes by its code: 956 applies to admin, others to data. One
    // without a database applies to whichever is asked for.
    const std::string fault_api = (*it).value("api", code == "956" ? "admin" : "data");
    if (fault_api != api && fault_api != "any") continue;
    if ((*it).contains("database") && lower((*it).value("database", "")) != lower(database))
      continue;
    // The code was copied out beforehand, and the loop ends here, so neither the entry nor the
    // iterator is touched after the fault is used up.
    use_up_fault(faults, it);
    return code;
  }
  return std::nullopt;
}

std::string open_session(State& state, const std::string& kind, const std::string& database,
                         const std::string& account) {
  std::string token = new_token();
  state["sessions"][kind][token] = {
      {"database", database}, {"account", account}, {"last_used", epoch_seconds()}};
  return token;
}

bool use_session(State& state, const std::string& kind, const std::string& token,
                 const std::string& database) {
  Json& sessions = state["sessions"][kind];
  if (!sessions.contains(token)) return false;
  Json& session = sessions[token];
  // Exactly 900 idle seconds still pass; 901 do not. A refused call leaves last_used as it was, so
  // asking with the wrong database does not prolong a session.
  if (epoch_seconds() - session.value("last_used", 0LL) > kSessionIdleSeconds ||
      lower(session.value("database", "")) != lower(database)) {
    return false;
  }
  session["last_used"] = epoch_seconds();
  return true;
}

void drop_idle_sessions(State& state) {
  for (const char* kind : {"data", "admin"}) {
    Json& sessions = state["sessions"][kind];
    for (auto it = sessions.begin(); it != sessions.end();) {
      // erase returns the entry after the removed one, so the loop moves on by that result and
      // never steps from an erased iterator.
      it = epoch_seconds() - it.value().value("last_used", 0LL) > kSessionIdleSeconds
               ? sessions.erase(it)
               : std::next(it);
    }
  }
}

}  // namespace quarn::sim
