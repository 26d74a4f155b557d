// A production host as a deployment sees it through a FakeHttpClient: its Admin API signs
// in and reports the server running, and its handler answers the migration steps, the
// status and log reads, the kill and the file requests from what the test scripted.
//
// Status reads take the scripted replies in order (the last one stays); so do log reads,
// answered whole (200) as a handler that does not do byte ranges, or, after
// answer_log_ranges(), by the Range header asked (206, 416) as the real one does.
// Every request to the handler is recorded by its last path part ("create", "status").
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "http/byte_range.h"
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
    const http::RangeAnswer answer = http::answer_range(range->second, text.size());
    if (answer.kind == http::RangeAnswer::Kind::kUnsatisfiable) return {416, ""};
    if (answer.kind == http::RangeAnswer::Kind::kWhole) return {200, text};
    return {206, text.substr(answer.part.first, answer.part.length)};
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
