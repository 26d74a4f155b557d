// A production host as a deployment sees it through a FakeHttpClient: its Admin API signs
// in and reports the server running, and its handler answers the migration steps, the
// status and log reads, the kill and the file requests from what the test scripted.
//
// Status reads take the scripted replies in order (the last one stays); so do log reads,
// answered whole (200) as a handler that does not do byte ranges, or, after
// answer_log_ranges(), by the Range header asked (206, 416) as the real one does; the fake
// reads "bytes=N-" and "bytes=N-M" on its own, so that a test of the deployment's reads
// does not take its expectation from the production handler's range code.
// Every request to the handler is recorded by its last path part ("create", "status").
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "support/fake_http_client.h"

namespace quarn::testing {

class FakeProductionHandler {
 public:
  // One status reply: a code, none (the state holds no status yet), or a lost connection.
  struct Status {
    std::optional<int> code;
    bool unreachable = false;
    // Replaces the members added to this and every later reply (see state()).
    std::optional<nlohmann::ordered_json> state{};
  };
  static Status unreachable() { return {std::nullopt, true}; }

  explicit FakeProductionHandler(FakeHttpClient& http) {
    http.set_responder([this](const http::HttpRequest& request) { return answer(request); });
  }

  void statuses(std::initializer_list<Status> replies) { statuses_.assign(replies); }
  void statuses_add(Status reply) { statuses_.push_back(reply); }
  void logs(std::initializer_list<std::string> texts) { logs_.assign(texts); }
  void answer_log_ranges() { ranges_ = true; }
  // The records the rehearsal reads find, in order (the last one stays).
  void rehearsals(std::initializer_list<nlohmann::ordered_json> records) {
    rehearsals_.assign(records);
  }
  // The Range header of every log read, in order ("" for none).
  const std::vector<std::string>& log_ranges() const { return log_ranges_; }
  // The reply of a step ("create", "run", "kill", "open_fmp12", "check_file_status").
  void reply_to(const std::string& step, http::HttpResponse reply) { replies_[step] = reply; }
  // Members added to every status reply's `migration` object (the service times).
  void state(nlohmann::ordered_json members) { state_ = std::move(members); }

  const std::vector<std::string>& calls() const { return calls_; }
  const std::vector<nlohmann::ordered_json>& bodies() const { return bodies_; }

 private:
  http::HttpResponse answer(const http::HttpRequest& request) {
    const std::string& url = request.url;
    if (url.find("/fmi/admin/api/v2/") != std::string::npos) return admin(url);
    const std::string step = url.substr(url.rfind('/') + 1);
    calls_.push_back(step);
    bodies_.push_back(json_body(request));
    if (step == "status") return status();
    if (step == "log") return log(request);
    if (step == "rehearsal" && !rehearsals_.empty()) return rehearsal();
    if (const auto scripted = replies_.find(step); scripted != replies_.end()) {
      return scripted->second;
    }
    if (step == "check_file_status") return {200, R"({"status": "closed"})"};
    return {step == "create" ? 201 : 200, R"({"message": "ok"})"};
  }

  static http::HttpResponse admin(const std::string& url) {
    nlohmann::ordered_json response = nlohmann::ordered_json::object();
    if (url.ends_with("/user/auth")) response = {{"token", "admin-tok"}};
    if (url.ends_with("/server/status")) response = {{"status", "RUNNING"}};
    return {200, nlohmann::ordered_json{{"response", response},
                                        {"messages", {{{"code", "0"}, {"text", "OK"}}}}}
                     .dump()};
  }

  http::HttpResponse status() {
    if (statuses_.empty()) throw Error("no status scripted");
    const Status reply = statuses_.front();
    if (statuses_.size() > 1) statuses_.pop_front();
    if (reply.unreachable) throw Error("Connection refused");
    if (reply.state) state_ = *reply.state;
    nlohmann::ordered_json migration = {{"id", "m"}};
    if (reply.code) migration["status"] = *reply.code;
    for (const auto& [name, value] : state_.items()) migration[name] = value;
    return {200, nlohmann::ordered_json{{"migration", migration}}.dump()};
  }

  http::HttpResponse rehearsal() {
    const nlohmann::ordered_json record = rehearsals_.front();
    if (rehearsals_.size() > 1) rehearsals_.pop_front();
    return {200, nlohmann::ordered_json{{"rehearsal", record}}.dump()};
  }
  http::HttpResponse log(const http::HttpRequest& request) {
    const auto range = request.headers.find("Range");
    log_ranges_.push_back(range == request.headers.end() ? "" : range->second);
    std::string text;
    if (!logs_.empty()) text = logs_.front();
    if (logs_.size() > 1) logs_.pop_front();
    if (!ranges_ || range == request.headers.end()) return {200, text};
    return log_part(range->second, text);
  }

  // "bytes=FIRST-" or "bytes=FIRST-LAST": 206 with the bytes of the log that exist in it,
  // 416 when FIRST is at or past the end; any other header is ignored (200, the whole log).
  static http::HttpResponse log_part(std::string_view header, const std::string& text) {
    constexpr std::string_view kUnit = "bytes=";
    const size_t dash = header.find('-');
    if (!header.starts_with(kUnit) || dash == std::string_view::npos) return {200, text};
    const std::optional<uint64_t> first = number(header.substr(kUnit.size(), dash - kUnit.size()));
    const std::string_view after = header.substr(dash + 1);
    const std::optional<uint64_t> last = after.empty() ? std::nullopt : number(after);
    if (!first || (!after.empty() && (!last || *last < *first))) return {200, text};
    if (*first >= text.size()) return {416, ""};
    const uint64_t end = last ? std::min<uint64_t>(*last + 1, text.size()) : text.size();
    return {206, text.substr(*first, end - *first)};
  }
  static std::optional<uint64_t> number(std::string_view digits) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
      return std::nullopt;
    }
    return value;
  }

  std::deque<Status> statuses_;
  std::deque<std::string> logs_;
  std::deque<nlohmann::ordered_json> rehearsals_;
  bool ranges_ = false;
  std::vector<std::string> log_ranges_;
  std::map<std::string, http::HttpResponse> replies_;
  // Out of service for 42 s unless a test says otherwise.
  nlohmann::ordered_json state_ = {{"out_of_service_at", 1000}, {"back_in_service_at", 1042}};
  std::vector<std::string> calls_;
  std::vector<nlohmann::ordered_json> bodies_;
};

}  // namespace quarn::testing
