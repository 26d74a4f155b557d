// An HttpClient for tests: records every request and replays canned replies.
//
// Replies queued with reply_for()/fail_for() answer requests to matching URLs, those
// queued with reply()/fail() any request, each in order; when the queue is empty the
// responder answers (if set). A request nothing answers fails the test (and throws), and
// so does a reply still queued when the client goes: a test states every exchange it
// expects. A download takes its reply the same way and writes a 2xx body to the file. A
// body over the request's cap (max_reply_bytes, a download's max_bytes) fails with
// ReplyTooLarge, as with the real client.
// Thread-safe, so operations on several pool threads may share one.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "http/http_client.h"

namespace quarn::testing {

class FakeHttpClient final : public http::HttpClient {
 public:
  using Responder = std::function<http::HttpResponse(const http::HttpRequest&)>;

  FakeHttpClient() = default;
  FakeHttpClient(const FakeHttpClient&) = delete;
  FakeHttpClient& operator=(const FakeHttpClient&) = delete;
  ~FakeHttpClient() override { expect_all_replies_used(); }

  // Fails the test for every reply queued but not taken.
  void expect_all_replies_used() {
    const std::lock_guard lock(mutex_);
    for (const auto& routed : routed_)
      ADD_FAILURE() << "a reply scripted for '" << routed.url_part << "' was never used";
    if (!queue_.empty()) ADD_FAILURE() << queue_.size() << " scripted replies were never used";
    routed_.clear();
    queue_.clear();
  }

  // A Data API reply: {"messages":[{"code":code,"message":message}],"response":response}.
  static http::HttpResponse envelope(
      int status, const std::string& code = "0", const std::string& message = "OK",
      nlohmann::ordered_json response = nlohmann::ordered_json::object()) {
    nlohmann::ordered_json body = {{"messages", {{{"code", code}, {"message", message}}}},
                                   {"response", std::move(response)}};
    return {status, body.dump()};
  }

  void reply(http::HttpResponse response) {
    const std::lock_guard lock(mutex_);
    queue_.push_back(Canned{std::move(response), std::nullopt, {}});
  }
  void reply(int status, const std::string& code = "0", const std::string& message = "OK",
             nlohmann::ordered_json response = nlohmann::ordered_json::object()) {
    reply(envelope(status, code, message, std::move(response)));
  }
  // Replies for requests whose URL contains `url_part` only, taken in order before the
  // general queue.
  void reply_for(const std::string& url_part, http::HttpResponse response) {
    const std::lock_guard lock(mutex_);
    routed_.push_back({url_part, Canned{std::move(response), std::nullopt, {}}});
  }
  void reply_for(const std::string& url_part, int status, const std::string& code = "0",
                 const std::string& message = "OK",
                 nlohmann::ordered_json response = nlohmann::ordered_json::object()) {
    reply_for(url_part, envelope(status, code, message, std::move(response)));
  }
  // As reply_for, and `meanwhile` runs before the reply comes back: a peer that takes its
  // time on a fake clock, or a change the test makes while the request is under way (it
  // may script further exchanges).
  void reply_for(const std::string& url_part, http::HttpResponse response,
                 std::function<void()> meanwhile) {
    const std::lock_guard lock(mutex_);
    routed_.push_back({url_part, Canned{std::move(response), std::nullopt, std::move(meanwhile)}});
  }
  void fail_for(const std::string& url_part, const std::string& transport_error) {
    const std::lock_guard lock(mutex_);
    routed_.push_back({url_part, Canned{{}, transport_error, {}}});
  }
  // The next request fails as if the peer could not be reached.
  void fail(const std::string& transport_error) {
    const std::lock_guard lock(mutex_);
    queue_.push_back(Canned{{}, transport_error, {}});
  }
  void set_responder(Responder responder) {
    const std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
  }

  // As the real client: a body over the request's max_reply_bytes fails as ReplyTooLarge.
  http::HttpResponse send(const http::HttpRequest& request) override {
    http::HttpResponse reply = answer(request);
    if (reply.body.size() > request.max_reply_bytes) {
      throw http::ReplyTooLarge(http::reply_too_large(request.max_reply_bytes));
    }
    return reply;
  }

  // As the real client: a body over `max_bytes` fails and leaves no file; a reply that is
  // not 2xx leaves none either and is returned.
  http::HttpResponse download_to_file(const http::HttpRequest& request,
                                      const std::filesystem::path& file,
                                      uint64_t max_bytes) override {
    http::HttpResponse reply = answer(request);
    if (reply.body.size() > max_bytes) {
      throw http::ReplyTooLarge(http::download_too_large(max_bytes));
    }
    if (reply.status < 200 || reply.status >= 300) return reply;
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    if (!(stream << reply.body)) throw Error("Cannot write " + file.string());
    return {reply.status, ""};
  }

 private:
  // The scripted reply for `request`, which is recorded as sent.
  http::HttpResponse answer(const http::HttpRequest& request) {
    std::optional<Canned> canned;
    Responder responder;
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back(request);
      request_threads_.push_back(std::this_thread::get_id());
      for (auto routed = routed_.begin(); routed != routed_.end(); ++routed) {
        if (request.url.find(routed->url_part) != std::string::npos) {
          canned = std::move(routed->canned);
          routed_.erase(routed);
          break;
        }
      }
      if (!canned && !queue_.empty()) {
        canned = std::move(queue_.front());
        queue_.pop_front();
      }
      responder = responder_;
    }
    if (canned) {
      if (canned->meanwhile) canned->meanwhile();
      if (canned->transport_error) throw Error(*canned->transport_error);
      return canned->response;
    }
    if (responder) return responder(request);
    const std::string unscripted =
        "no reply scripted for " + std::string(http::text_of(request.method)) + " " + request.url;
    ADD_FAILURE() << "FakeHttpClient: " << unscripted;
    throw Error("FakeHttpClient: " + unscripted);
  }

 public:
  std::vector<http::HttpRequest> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }
  // The requests sent from the calling thread: what a request handler did itself, while
  // pool threads may already be running the work it queued.
  std::vector<http::HttpRequest> requests_from_this_thread() const {
    const std::lock_guard lock(mutex_);
    std::vector<http::HttpRequest> mine;
    for (size_t i = 0; i < requests_.size(); ++i) {
      if (request_threads_[i] == std::this_thread::get_id()) mine.push_back(requests_[i]);
    }
    return mine;
  }
  void clear_requests() {
    const std::lock_guard lock(mutex_);
    requests_.clear();
    request_threads_.clear();
  }

 private:
  struct Canned {
    http::HttpResponse response;
    std::optional<std::string> transport_error;
    std::function<void()> meanwhile;
  };
  struct Routed {
    std::string url_part;
    Canned canned;
  };
  mutable std::mutex mutex_;
  std::deque<Routed> routed_;
  std::deque<Canned> queue_;
  Responder responder_;
  std::vector<http::HttpRequest> requests_;
  std::vector<std::thread::id> request_threads_;
};

// The JSON body of a recorded request, or null when it had none.
inline nlohmann::ordered_json json_body(const http::HttpRequest& request) {
  if (const auto* json = std::get_if<nlohmann::ordered_json>(&request.body)) return *json;
  return nullptr;
}

}  // namespace quarn::testing
