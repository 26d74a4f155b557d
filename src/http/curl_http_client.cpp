#include "http/curl_http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/error_text.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/unique_fd.h"

namespace quarn::http {
namespace {

constexpr std::string_view kLogComponent = "http.client";

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// If the lambda throws, call_once leaves the flag unset, so the next client built tries the
// initialisation again.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw Error("Cannot initialise the HTTPS client");
    }
  });
}

std::string url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

// A reply body kept in memory up to its cap; the transfer stops at the first byte past it.
struct CappedReply {
  std::string body;
  uint64_t max_bytes = kDefaultMaxReplyBytes;
  bool too_large = false;

  static size_t append(char* data, size_t size, size_t count, void* target) {
    auto* reply = static_cast<CappedReply*>(target);
    const size_t length = size * count;
    if (reply->body.size() + length > reply->max_bytes) {
      reply->too_large = true;
      return 0;
    }
    reply->body.append(data, length);
    return length;
  }
};

// The calling thread's handle, with every option back at its default. It lives as long as
// the thread, so that the connections it opened, their TLS sessions and the certificate
// authorities it read serve the thread's next requests: a run of engine calls pays for a
// connection and for reading the CA bundle once, not at every call.
CURL* thread_easy_handle() {
  thread_local const std::unique_ptr<CURL, EasyDeleter> handle{curl_easy_init()};
  if (handle) curl_easy_reset(handle.get());
  return handle.get();
}

// Everything one transfer owns, freed together when the request ends; the handle is the
// thread's, borrowed for the transfer.
struct Transfer {
  CURL* easy = thread_easy_handle();
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::unique_ptr<curl_mime, MimeDeleter> form;
  std::string json_text;
  CappedReply reply;
  char error[CURL_ERROR_SIZE] = {};
};

void set_headers(Transfer& transfer, const Headers& headers) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    list = curl_slist_append(list, (name + ": " + value).c_str());
  }
  // A large body must go at once, without waiting for a "100 Continue" first.
  list = curl_slist_append(list, "Expect:");
  transfer.headers.reset(list);
  curl_easy_setopt(transfer.easy, CURLOPT_HTTPHEADER, list);
}

void set_form(Transfer& transfer, const MultipartForm& form) {
  CURL* easy = transfer.easy;
  transfer.form.reset(curl_mime_init(easy));
  for (const auto& field : form.fields) {
    curl_mimepart* part = curl_mime_addpart(transfer.form.get());
    curl_mime_name(part, field.name.c_str());
    curl_mime_data(part, field.value.data(), field.value.size());
  }
  for (const auto& file : form.files) {
    curl_mimepart* part = curl_mime_addpart(transfer.form.get());
    curl_mime_name(part, file.name.c_str());
    if (curl_mime_filedata(part, file.file.c_str()) != CURLE_OK) {
      throw Error("Cannot read file to send: " + file.file.string());
    }
    // curl_mime_filedata has already set the local file's base name as the name sent, so an
    // override has to come after it.
    if (!file.filename.empty()) curl_mime_filename(part, file.filename.c_str());
    curl_mime_type(part, file.content_type.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer.form.get());
}

// The method and body. A request without a body sends an empty one (Content-Length: 0
// for POST and PATCH), never whatever libcurl would read from standard input.
void set_body(Transfer& transfer, const HttpRequest& request) {
  CURL* easy = transfer.easy;
  if (const auto* form = std::get_if<MultipartForm>(&request.body)) {
    set_form(transfer, *form);
  } else if (const auto* json = std::get_if<nlohmann::ordered_json>(&request.body)) {
    // Invalid UTF-8 is replaced instead of making dump() throw. No Content-Type is set here:
    // without one in the request's headers libcurl would label the text as a URL-encoded form.
    transfer.json_text =
        json->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer.json_text.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(transfer.json_text.size()));
  } else if (request.method == Method::kPost || request.method == Method::kPut ||
             request.method == Method::kPatch) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  // CURLOPT_POSTFIELDS turns the request into a POST, so CURLOPT_CUSTOMREQUEST puts the real
  // method name over it, for example for a PUT with a JSON body. A DELETE without a body is
  // libcurl's default GET under another name.
  if (request.method == Method::kGet && std::holds_alternative<std::monostate>(request.body)) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(text_of(request.method)).c_str());
  }
}

// The request's own limit wins. Otherwise a form needs at least one file to get the upload limit:
// with the default limits, a form of text fields gets 15 minutes and one with a file 4 hours.
std::chrono::seconds total_limit(const HttpRequest& request, const TimeLimits& limits) {
  if (request.time_limit) return *request.time_limit;
  const auto* form = std::get_if<MultipartForm>(&request.body);
  return form && !form->files.empty() ? limits.upload : limits.total;
}

// Only HTTP and HTTPS, ever. libcurl before 7.85 (Ubuntu 22.04 has 7.81) knows only the
// older bit-mask option and answers the newer one with CURLE_UNKNOWN_OPTION: a limit that
// silently did not take would let a URL name any protocol libcurl speaks.
void limit_protocols(CURL* easy) {
  if (curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const CURLcode set = curl_easy_setopt(easy, CURLOPT_PROTOCOLS,
                                        static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#pragma GCC diagnostic pop
  if (set != CURLE_OK) throw Error("libcurl cannot be limited to http and https");
}

void set_transport_options(Transfer& transfer, const HttpRequest& request, const TimeLimits& limits,
                           std::chrono::seconds total) {
  CURL* easy = transfer.easy;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  limit_protocols(easy);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(total.count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
  transfer.reply.max_bytes = request.max_reply_bytes;
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, CappedReply::append);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer.reply);
  // An announced length over the cap stops the transfer before any of the body is taken.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(request.max_reply_bytes));
}

// Readies `transfer` for `request`, or refuses a URL that may not be asked for.
void prepare(Transfer& transfer, const HttpRequest& request, const TimeLimits& limits,
             std::chrono::seconds total) {
  if (!is_allowed_url(request.url))
    throw Error("Refused to send a request to " + url_for_log(request.url));
  if (!transfer.easy) throw Error("Cannot start an HTTPS request");
  set_transport_options(transfer, request, limits, total);
  set_headers(transfer, request.headers);
  set_body(transfer, request);
}

// Why a transfer stopped, when it was our own doing: the body passed its cap, or its file
// could not be written.
struct Stopped {
  std::string text;
  bool too_large = false;
};
using StopReason = std::function<std::optional<Stopped>(CURLcode)>;

// The stop reason of a reply kept in memory.
std::optional<Stopped> reply_stop_reason(const CappedReply& reply, CURLcode code) {
  if (reply.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return Stopped{reply_too_large(reply.max_bytes), true};
  }
  return std::nullopt;
}

// Runs the transfer. On failure throws what `stop_reason` tells (ReplyTooLarge for a body
// over its cap), else quarn::Error with the transport's text.
int perform(Transfer& transfer, const HttpRequest& request, const StopReason& stop_reason) {
  const auto log = logging::component(kLogComponent);
  const CURLcode code = curl_easy_perform(transfer.easy);
  if (code != CURLE_OK) {
    const std::optional<Stopped> stopped = stop_reason(code);
    const std::string text = stopped             ? stopped->text
                             : transfer.error[0] ? std::string(transfer.error)
                                                 : std::string(curl_easy_strerror(code));
    log->debug("{} {} failed: {}", text_of(request.method), url_for_log(request.url), text);
    if (stopped && stopped->too_large) throw ReplyTooLarge(text);
    throw Error(text);
  }
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  log->debug("{} {} -> {}", text_of(request.method), url_for_log(request.url), status);
  return static_cast<int>(status);
}

bool is_success(long status) { return status >= 200 && status < 300; }

// Where a download's body goes: the file for a 2xx reply, memory for any other (the
// peer's error text). The file goes again unless kept.
class DownloadSink {
 public:
  DownloadSink(CURL* easy, std::filesystem::path file, uint64_t max_bytes)
      : easy_(easy),
        file_(std::move(file)),
        max_bytes_(max_bytes),
        fd_(::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    if (!fd_.is_open()) throw Error("Cannot write " + file_.string() + ": " + error_text(errno));
  }
  DownloadSink(const DownloadSink&) = delete;
  DownloadSink& operator=(const DownloadSink&) = delete;
  // Takes effect on each way out without a completed keep(): a failed transfer, a non-2xx status
  // or an error in keep() itself. What the file held before the download is lost too, as opening
  // it emptied it.
  ~DownloadSink() {
    if (kept_) return;
    fd_.reset();
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }

  // Returning 0 for a non-empty chunk makes libcurl end the transfer with CURLE_WRITE_ERROR, which
  // explained() then puts into words.
  static size_t write(char* data, size_t size, size_t count, void* sink) {
    return static_cast<DownloadSink*>(sink)->take(data, size * count) ? size * count : 0;
  }

  // Why the transfer stopped when it was the sink's doing.
  std::optional<Stopped> stop_reason(CURLcode code) const {
    if (too_large_ || code == CURLE_FILESIZE_EXCEEDED) {
      return Stopped{download_too_large(max_bytes_), true};
    }
    if (write_errno_) {
      return Stopped{"Cannot write " + file_.string() + ": " + error_text(write_errno_)};
    }
    return std::nullopt;
  }

  void keep() {
    // release() gives up ownership first, so that the descriptor is not closed a second time.
    // close() can report a late write error; kept_ is still false then, and the destructor removes
    // the file.
    if (::close(fd_.release()) != 0)
      throw Error("Cannot write " + file_.string() + ": " + error_text(errno));
    kept_ = true;
  }
  std::string take_error_body() { return std::move(error_body_); }

 private:
  bool take(const char* data, size_t length) {
    received_ += length;
    // Counted before storing, so the cap also bounds an error body held in memory. With a cap of
    // 100, chunks of 60 and 40 pass; one more byte makes 101 and stops the transfer.
    if (received_ > max_bytes_) {
      too_large_ = true;
      return false;
    }
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (!is_success(status)) {
      error_body_.append(data, length);
      return true;
    }
    return write_to_file(data, length);
  }

  bool write_to_file(const char* data, size_t length) {
    while (length > 0) {
      const ssize_t written = ::write(fd_.get(), data, length);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        // A write of 0 bytes sets no errno, so EIO is recorded; explained() needs a non-zero value
        // here to name the file as the cause.
        write_errno_ = written < 0 ? errno : EIO;
        return false;
      }
      data += written;
      length -= static_cast<size_t>(written);
    }
    return true;
  }

  CURL* easy_;
  std::filesystem::path file_;
  uint64_t max_bytes_;
  UniqueFd fd_;
  uint64_t received_ = 0;
  bool too_large_ = false;
  int write_errno_ = 0;
  bool kept_ = false;
  std::string error_body_;
};

}  // namespace

bool is_allowed_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // libcurl's own parser splits the URL, so the user part is not taken for the host: with
  // "localhost" as user name and "peer" as host, plain HTTP is refused. Text without a scheme
  // fails to parse and is refused as well.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  const std::string host = url_part(parsed.get(), CURLUPART_HOST);
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

CurlHttpClient::CurlHttpClient(TimeLimits limits) : limits_(limits) { init_curl_once(); }

HttpResponse CurlHttpClient::send(const HttpRequest& request) {
  Transfer transfer;
  prepare(transfer, request, limits_, total_limit(request, limits_));
  const int status = perform(transfer, request, [&transfer](CURLcode code) {
    return reply_stop_reason(transfer.reply, code);
  });
  return HttpResponse{status, std::move(transfer.reply.body)};
}

HttpResponse CurlHttpClient::download_to_file(const HttpRequest& request,
                                              const std::filesystem::path& file,
                                              uint64_t max_bytes) {
  Transfer transfer;
  prepare(transfer, request, limits_, request.time_limit.value_or(limits_.download));
  DownloadSink sink(transfer.easy, file, max_bytes);
  CURL* easy = transfer.easy;
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, DownloadSink::write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  // An announced length over the cap stops the transfer before any of it is written.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  const int status =
      perform(transfer, request, [&sink](CURLcode code) { return sink.stop_reason(code); });
  if (!is_success(status)) return HttpResponse{status, sink.take_error_body()};
  sink.keep();
  return HttpResponse{status, ""};
}

}  // namespace quarn::http
