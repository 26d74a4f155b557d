// The seam for every outgoing HTTP(S) request: the engine's Data API, FileMaker Server's
// Admin API, Data API and OData, remote production handlers, the download server.
//
// A request is a method, a URL, headers and one of three bodies: none, a JSON document,
// or a multipart form whose file parts are streamed from disk. The reply is the status
// and the body as text, readable as JSON on request, or, for a download, a file written
// as the body arrives. Every reply is capped while it arrives: a body over its cap is a
// failure of its own kind (ReplyTooLarge), never a cut reply, and never held whole in
// memory before it is refused. The real implementation is libcurl
// (curl_http_client.h); unit tests replay canned replies (tests/support).
// Implementations are safe to call from many threads at once; each call blocks only its
// own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/errors.h"

namespace quarn::http {

// The largest reply body send() takes unless a request names its own cap: far above any
// reply of the engine, FileMaker Server or a production handler, far below a worker's
// memory.
inline constexpr uint64_t kDefaultMaxReplyBytes = uint64_t{64} * 1024 * 1024;

enum class Method { kGet, kPost, kPut, kPatch, kDelete };

// "GET", "POST", "PUT", "PATCH", "DELETE".
std::string_view text_of(Method method);

using Headers = std::map<std::string, std::string>;

// A text field of a multipart form.
struct FormField {
  std::string name;
  std::string value;
};

// A file part of a multipart form; its content is read from `file` while it is sent.
struct FormFile {
  std::string name;            // the form field's name
  std::filesystem::path file;  // the local file to stream
  std::string filename;        // the name the receiver sees; empty: the file's own name
  std::string content_type = "application/octet-stream";
};

struct MultipartForm {
  std::vector<FormField> fields;
  std::vector<FormFile> files;
};

// No body at all, a JSON document, or a multipart form.
using Body = std::variant<std::monostate, nlohmann::ordered_json, MultipartForm>;

struct HttpRequest {
  Method method = Method::kGet;
  std::string url;
  Headers headers;
  Body body;
  // Overrides the client's total time limit for this one request (long script runs).
  std::optional<std::chrono::seconds> time_limit;
  // The largest reply body send() accepts for this request.
  uint64_t max_reply_bytes = kDefaultMaxReplyBytes;
};

struct HttpResponse {
  int status = 0;
  std::string body;

  // The body parsed as JSON. Throws quarn::Error "Reply is not JSON" when it is not; the
  // body itself is never put in the error, as it may carry a token.
  nlohmann::ordered_json json() const;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Sends one request and waits for the whole reply. Any status is a reply, not a failure.
  // Throws quarn::Error with the transport's own text when no reply arrives (peer not
  // reachable, certificate refused, time limit passed, file part unreadable), and
  // ReplyTooLarge (reply_too_large()) as soon as the body passes the request's
  // max_reply_bytes, whatever its status and whether or not its length was announced.
  virtual HttpResponse send(const HttpRequest& request) = 0;

  // Sends one request and writes the body of a 2xx reply to `file` (made, or emptied
  // first) as it arrives, never holding it whole. Returns the status with an empty body;
  // for any other status no file is left and the body is returned as with send(). Throws
  // quarn::Error when no whole reply arrives (as send(); also a file that cannot be
  // written) or ReplyTooLarge when the body, of whatever status, passes `max_bytes`
  // (download_too_large()). The file is then
  // removed: it exists after the call only when a 2xx reply came whole.
  virtual HttpResponse download_to_file(const HttpRequest& request,
                                        const std::filesystem::path& file, uint64_t max_bytes) = 0;
};

// A reply refused for its size, told apart from every other failure by its type.
class ReplyTooLarge : public Error {
 public:
  using Error::Error;
};

// The text of a reply refused for its size: "Reply larger than {max_bytes} bytes".
std::string reply_too_large(uint64_t max_bytes);
// The text of a download refused for its size: "Download larger than {max_bytes} bytes".
std::string download_too_large(uint64_t max_bytes);

// A URL fit for a log line: the query and fragment are dropped and the session token of
// ".../sessions/{token}" (Data API) or ".../user/auth/{token}" (Admin API) is masked, so
// no credential reaches the log.
std::string url_for_log(std::string_view url);

}  // namespace quarn::http
