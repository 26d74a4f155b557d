// The real HttpClient, on libcurl with OpenSSL.
//
// Every HTTPS peer is verified against the system's trust store (certificate chain and
// host name); there is no way to turn that off. Plain HTTP is sent only to the loopback
// address (the engine's and FileMaker Server's local interfaces), never across a network.
// Redirects are not followed. A request without a body sends none. A reply body is taken
// only up to its cap (HttpRequest::max_reply_bytes, a download's max_bytes): an announced
// length over it stops the transfer at once, and the first byte past it stops it while it
// streams, with ReplyTooLarge. A download goes to
// its file through a descriptor opened for it, chunk by chunk as curl hands them over. Log lines
// name the method, the URL without its query and with session tokens masked, and the status; never
// a header or a body, since those carry credentials.
// Thread-safe: each call uses its own curl handle. Build it before threads exist (it
// initialises libcurl once per process).
#pragma once

#include <chrono>

#include "http/http_client.h"

namespace quarn::http {

struct TimeLimits {
  // Reaching the peer: TCP and TLS handshake.
  std::chrono::seconds connect{30};
  // Whole request without a file part: generous, as engine scripts and FileMaker Server
  // calls may run for minutes.
  std::chrono::seconds total{15 * 60};
  // Whole request with a file part: clones of several GiB are sent this way.
  std::chrono::seconds upload{4 * 60 * 60};
  // Whole download to a file (an installer).
  std::chrono::seconds download{60 * 60};
};

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(TimeLimits limits = {});

  HttpResponse send(const HttpRequest& request) override;
  HttpResponse download_to_file(const HttpRequest& request, const std::filesystem::path& file,
                                uint64_t max_bytes) override;

 private:
  TimeLimits limits_;
};

// True when `url` may be requested: https anywhere, http only to 127.0.0.1, ::1 or
// localhost. Exposed for tests.
bool is_allowed_url(const std::string& url);

}  // namespace quarn::http
