// EngineManager: one background operation's session with the engine database, the
// activity log its users watch, and the request helpers the engine records use.
//
// Built from a request's `log_refs` in the request thread: it signs in and writes the two
// opening lines. Afterwards one pool thread uses it; it is never used by two threads at
// once and holds no lock. The HTTP client and the clock are borrowed and must outlive it.
// The engine's credential (auth_key) and session token are never written to any log.
#pragma once

#include <spdlog/logger.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/activity_log.h"
#include "core/clock.h"
#include "core/settings.h"
#include "http/http_client.h"

namespace quarn::engine {

// Activity line types.
inline constexpr std::string_view kDebug = "DEBUG";
inline constexpr std::string_view kInfo = "INFO";
inline constexpr std::string_view kReport = "REPORT";
inline constexpr std::string_view kWarning = "WARNING";
inline constexpr std::string_view kError = "ERROR";

// Pause before each activity line, so the lines of one operation leave one after another.
inline constexpr std::chrono::milliseconds kLinePause{100};
// A login answered with code "952" is tried again, at most this many times in all.
inline constexpr int kLoginAttempts = 3;
inline constexpr std::chrono::milliseconds kLoginRetryPause{1000};

// Whether a new session opens with its two announcing lines, or (for the last lines of
// an operation whose own session was lost) writes only what it is asked to.
enum class SessionOpening { kAnnounced, kQuiet };

class EngineManager final : public ActivityLog {
 public:
  // Reads the engine's address, name and credential from `settings` and the log ids from
  // `log_refs` (`log_id`, `user_id`, optional `project_id`), signs in and, when announced,
  // writes the lines "Quarn API Logger has been initialized" and "Connected to Development
  // Server". A rejected login leaves the object without a token. Throws quarn::Error with
  // the transport failure when the engine cannot be reached at all.
  EngineManager(const nlohmann::ordered_json& log_refs, const Settings& settings,
                http::HttpClient& http, Clock& clock,
                SessionOpening opening = SessionOpening::kAnnounced);

  EngineManager(const EngineManager&) = delete;
  EngineManager& operator=(const EngineManager&) = delete;

  // Opens a Data API session. Returns its token, or nothing when the login failed (then
  // an ERROR line is attempted). Throws only the transport failure of that ERROR line.
  std::optional<std::string> authenticate();

  // Writes one activity line. A line the engine rejects is dropped (handler's log only).
  // Throws quarn::Error when no reply or an unreadable reply arrives.
  void log(std::string_view log_type, std::string_view details, bool final = false,
           bool display = true) override;

  // Ends the session; a failure becomes a WARNING line. When the close itself needed a
  // fresh login (the session had already ended), the new session is ended too. Throws
  // only the transport failure of that WARNING line.
  void close_session();

  // Send one request; a 401 reply leads to one fresh login and one resend, whose reply is
  // returned whatever it is. Throw quarn::Error on a transport failure.
  http::HttpResponse always_authed_get(const std::string& url, http::Headers headers = {},
                                       http::Body body = {});
  http::HttpResponse always_authed_post(const std::string& url, http::Headers headers = {},
                                        http::Body body = {});
  http::HttpResponse always_authed_patch(const std::string& url, http::Headers headers = {},
                                         http::Body body = {});
  http::HttpResponse always_authed_delete(const std::string& url, http::Headers headers = {},
                                          http::Body body = {});

  // Sends one request with the token held now and no fresh login on 401 (the file, branch
  // and commit records). Throws quarn::Error on a transport failure.
  http::HttpResponse send_with_current_token(http::Method method, const std::string& url,
                                             http::Body body = {});

  // `Content-Type: application/json` and `Authorization: Bearer {token}`.
  http::Headers bearer_headers() const;

  // "{url}/{name}", under which every engine path lies.
  std::string base_address() const { return url_ + "/" + name_; }
  const std::string& url() const { return url_; }
  const std::string& name() const { return name_; }
  const std::optional<std::string>& token() const { return token_; }
  const nlohmann::ordered_json& log_id() const { return log_id_; }
  const nlohmann::ordered_json& user_id() const { return user_id_; }
  const std::optional<nlohmann::ordered_json>& project_id() const { return project_id_; }
  // The clock every pause of this operation's engine calls goes through.
  Clock& clock() const { return clock_; }

  // The engine component's handler-log line.
  void note(std::string_view text) const;

 private:
  http::HttpResponse always_authed(http::Method method, const std::string& url,
                                   http::Headers headers, http::Body body);
  std::optional<std::string> log_in();
  void close_fresh_session();
  std::string script_param(std::string_view details) const;

  std::string url_;
  std::string name_;
  nlohmann::ordered_json log_id_;
  nlohmann::ordered_json user_id_;
  std::optional<nlohmann::ordered_json> project_id_;
  std::optional<std::string> token_;
  std::string auth_key_;

  http::HttpClient& http_;
  Clock& clock_;
  std::shared_ptr<spdlog::logger> logger_;
  bool authenticating_ = false;  // a 401 while signing in never starts another sign-in
};

}  // namespace quarn::engine
