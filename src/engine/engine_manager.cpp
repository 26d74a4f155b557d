/*
 * Holds one operation's session with the engine: a login with the Basic key yields a token, and
 * later requests and activity lines carry it as a Bearer header. Requests through always_authed
 * answer a 401 with one new login and one repeat, while send_with_current_token hands the 401
 * back. The methods share token_, which is empty when the first login failed, and authenticating_,
 * which keeps a login from starting another. Closing the session belongs last, since a line logged
 * afterwards can sign in again.
 */
#include "engine/engine_manager.h"

#include "core/errors.h"
#include "core/info_file.h"
#include "core/logging.h"
#include "data_api/envelope.h"

namespace quarn::engine {

using data_api::Envelope;
using data_api::read_envelope;

namespace {

constexpr int kUnauthorized = 401;

// Marks the time a sign-in is in progress, also when it ends by an exception.
class SignInScope {
 public:
  // Remembers the earlier value instead of assuming false, so a scope nested in another leaves the
  // flag true when it ends.
  explicit SignInScope(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
  ~SignInScope() { flag_ = was_; }
  SignInScope(const SignInScope&) = delete;
  SignInScope& operator=(const SignInScope&) = delete;

 private:
  bool& flag_;
  bool was_;
};

// An absent member gives nullopt and one present as null gives JSON null; the project id is
// written out the same way for both.
std::optional<nlohmann::ordered_json> optional_member(const nlohmann::ordered_json& object,
                                                      std::string_view name) {
  const auto found = object.find(name);
  if (found == object.end()) return std::nullopt;
  return *found;
}

// An empty or non-text token counts as a failed login, so that it is never stored and sent as a
// Bearer value.
std::string token_from(const Envelope& envelope) {
  const auto& token = required_member(required_member(envelope.document, "response"), "token");
  if (!token.is_string() || token.get<std::string>().empty()) throw Error("'token'");
  return token.get<std::string>();
}

}  // namespace

EngineManager::EngineManager(const nlohmann::ordered_json& log_refs, const Settings& settings,
                             http::HttpClient& http, Clock& clock, SessionOpening opening)
    : url_(settings.engine_path.value_or("")),
      name_(settings.engine_name.value_or("")),
      log_id_(required_member(log_refs, "log_id")),
      user_id_(required_member(log_refs, "user_id")),
      project_id_(optional_member(log_refs, "project_id")),
      auth_key_(settings.engine_auth_key.value_or("")),
      http_(http),
      clock_(clock),
      logger_(logging::component(logging::kEngineManager)) {
  note("DEBUG: User ID: " + text_of(user_id_));
  note("DEBUG: Project ID: " + text_of(project_id_.value_or(nullptr)));
  note("DEBUG: Log ID: " + text_of(log_id_));
  // A refused login gives nullopt, not an exception: the object is still built, and its requests
  // then carry "Bearer None".
  token_ = authenticate();
  if (opening == SessionOpening::kQuiet) return;
  log(kDebug, "Quarn API Logger has been initialized");
  log(kReport, "Connected to Development Server");
}

void EngineManager::note(std::string_view text) const { logger_->debug("{}", text); }

http::Headers EngineManager::bearer_headers() const {
  return {{"Content-Type", "application/json"},
          {"Authorization", "Bearer " + token_.value_or("None")}};
}

std::optional<std::string> EngineManager::authenticate() {
  // Stands outside the try so that it also covers the ERROR line in the catch: that line is
  // answered 401 without a session, and would otherwise start a login within the login.
  const SignInScope scope(authenticating_);
  try {
    return log_in();
  } catch (const Error& e) {
    const std::string text = std::string("Could not authenticate with Quarn Engine: ") + e.what();
    // The activity line below cannot reach the engine without a session: the log file is
    // where an administrator sees why every line of the operation is lost.
    logger_->error("{}", text);
    log(kError, text);
    return std::nullopt;
  }
}

// The login itself; a reply with code "952" is tried again a bounded number of times.
std::optional<std::string> EngineManager::log_in() {
  const http::HttpRequest request{
      http::Method::kPost,
      base_address() + "/sessions/",
      {{"Content-Type", "application/json"}, {"Authorization", "Basic " + auth_key_}},
      {},
      std::nullopt};
  // Were kLoginAttempts 3, a server that keeps answering "952" would get three requests with two
  // pauses between them; the last refusal falls through without a pause.
  for (int attempt = 1;; ++attempt) {
    const Envelope envelope = read_envelope(http_.send(request));
    if (!envelope.ok()) {
      note("FMDB Auth Error: " + envelope.message);
      if (envelope.code == "952" && attempt < kLoginAttempts) {
        note("Retrying Quarn Engine authentication...");
        clock_.sleep_for(kLoginRetryPause);
        continue;
      }
    }
    // Refused replies arrive here too; without a token in them, token_from throws, and
    // authenticate reports that error.
    return token_from(envelope);
  }
}

// Log id 7, user 12, project 3 and details "Done" give "7#12#3#Done". The details come last and
// are not escaped, so a "#" inside them falls after the three separators.
std::string EngineManager::script_param(std::string_view details) const {
  return text_of(log_id_) + "#" + text_of(user_id_) + "#" + text_of(project_id_.value_or(nullptr)) +
         "#" + std::string(details);
}

void EngineManager::log(std::string_view log_type, std::string_view details, bool final,
                        bool display) {
  nlohmann::ordered_json body = {
      {"fieldData",
       {{"SubLog::FK_Log", log_id_}, {"SubLog::Details", details}, {"SubLog::Type", log_type}}}};
  // The script runs only for displayed lines, so `final` has no effect when `display` is false.
  if (display) {
    body["script"] = final ? "_ActivityViewer.final()" : "_ActivityViewer.display()";
    body["script.param"] = script_param(details);
  }
  clock_.sleep_for(kLinePause);
  try {
    const Envelope envelope = read_envelope(
        always_authed_post(base_address() + "/layouts/SubLog/records", bearer_headers(), body));
    // A rejected line is only noted and the operation goes on, whereas an Error from the request
    // is noted and thrown again below.
    if (!envelope.ok()) note("FMDB Log Error: " + envelope.message);
  } catch (const Error& e) {
    note(std::string("Error logging to Quarn Engine: ") + e.what());
    throw;
  }
}

void EngineManager::close_session() {
  if (!token_) return;
  // Copied because the delete or a logged warning may sign in again and replace token_; the
  // comparison at the end needs the token that was to be closed.
  const std::string closing = *token_;
  try {
    // The session to end is named in the address, so a repeat after a 401 still asks for the old
    // token, not the fresh one.
    const Envelope envelope =
        read_envelope(always_authed_delete(base_address() + "/sessions/" + closing));
    if (!envelope.ok()) {
      const std::string text = "Could not close session in Quarn Engine: " + envelope.message;
      note(text);
      log(kWarning, text);
    } else {
      note("Succesfully closed session in Quarn Engine");
    }
  } catch (const Error& e) {
    note(std::string("Unknown error closing session in Quarn Engine: ") + e.what());
    log(kWarning, std::string("Unknown issue closing session in Quarn Engine: ") + e.what());
  }
  // A session that had already ended answers 401, and the rule above then signed in
  // afresh: that new session must not stay open either.
  if (token_ && *token_ != closing) close_fresh_session();
}

// Ends the session a re-login opened during the close: once, with no re-login of its own
// and no activity line (either would open yet another session), so only the handler's log.
void EngineManager::close_fresh_session() {
  // token_ is known to hold a value, as close_session has just compared it.
  try {
    const Envelope envelope = read_envelope(http_.send(
        {http::Method::kDelete, base_address() + "/sessions/" + *token_, {}, {}, std::nullopt}));
    note(envelope.ok() ? "Succesfully closed session in Quarn Engine"
                       : "Could not close session in Quarn Engine: " + envelope.message);
  } catch (const Error& e) {
    note(std::string("Unknown error closing session in Quarn Engine: ") + e.what());
  }
}

http::HttpResponse EngineManager::always_authed(http::Method method, const std::string& url,
                                                http::Headers headers, http::Body body) {
  http::HttpRequest request{method, url, std::move(headers), std::move(body), std::nullopt};
  http::HttpResponse response = http_.send(request);
  // During a login the 401 goes straight back to the caller, which breaks the circle of
  // authenticate, log and always_authed.
  if (response.status != kUnauthorized || authenticating_) return response;
  // When the new login fails the old token stays, and the repeat is sent with it; its reply,
  // whatever the status, is what the caller gets.
  if (auto fresh = authenticate()) token_ = std::move(fresh);
  // Replaces the stale header, or adds one where the caller gave none, as with the delete in
  // close_session.
  request.headers["Authorization"] = "Bearer " + token_.value_or("None");
  return http_.send(request);
}

http::HttpResponse EngineManager::always_authed_get(const std::string& url, http::Headers headers,
                                                    http::Body body) {
  return always_authed(http::Method::kGet, url, std::move(headers), std::move(body));
}
http::HttpResponse EngineManager::always_authed_post(const std::string& url, http::Headers headers,
                                                     http::Body body) {
  return always_authed(http::Method::kPost, url, std::move(headers), std::move(body));
}
http::HttpResponse EngineManager::always_authed_patch(const std::string& url, http::Headers headers,
                                                      http::Body body) {
  return always_authed(http::Method::kPatch, url, std::move(headers), std::move(body));
}
http::HttpResponse EngineManager::always_authed_delete(const std::string& url,
                                                       http::Headers headers, http::Body body) {
  return always_authed(http::Method::kDelete, url, std::move(headers), std::move(body));
}

http::HttpResponse EngineManager::send_with_current_token(http::Method method,
                                                          const std::string& url, http::Body body) {
  // Sent exactly once, with no look at the status, so a request that creates a record is not
  // repeated from here.
  return http_.send(
      http::HttpRequest{method, url, bearer_headers(), std::move(body), std::nullopt});
}

}  // namespace quarn::engine
