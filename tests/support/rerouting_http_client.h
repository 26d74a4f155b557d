// An HttpClient for integration tests that sends every request for https://{host}/... to
// a plain-HTTP loopback port instead, through a real client. Code that always addresses
// FileMaker Server and remote handlers over HTTPS then talks to the simulator or a
// loopback server with the real protocol; the hosts it named are kept for checks.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/http_client.h"

namespace quarn::testing {

class ReroutingHttpClient : public http::HttpClient {
 public:
  ReroutingHttpClient(http::HttpClient& inner, int port) : inner_(inner), port_(port) {}

  http::HttpResponse send(const http::HttpRequest& request) override {
    return inner_.send(rerouted(request));
  }
  http::HttpResponse download_to_file(const http::HttpRequest& request,
                                      const std::filesystem::path& file,
                                      uint64_t max_bytes) override {
    return inner_.download_to_file(rerouted(request), file, max_bytes);
  }

  // The host (and port) part of every URL asked for, in order.
  std::vector<std::string> hosts() const {
    std::lock_guard lock(mutex_);
    return hosts_;
  }

 private:
  http::HttpRequest rerouted(const http::HttpRequest& request) {
    constexpr std::string_view kScheme = "https://";
    if (!request.url.starts_with(kScheme))
      throw std::logic_error("not an https URL: " + request.url);
    const size_t path = request.url.find('/', kScheme.size());
    {
      std::lock_guard lock(mutex_);
      hosts_.push_back(request.url.substr(kScheme.size(), path - kScheme.size()));
    }
    http::HttpRequest rerouted = request;
    rerouted.url = "http://127.0.0.1:" + std::to_string(port_) +
                   (path == std::string::npos ? "/" : request.url.substr(path));
    return rerouted;
  }

  http::HttpClient& inner_;
  int port_;
  mutable std::mutex mutex_;
  std::vector<std::string> hosts_;
};

}  // namespace quarn::testing
