#include "http/curl_http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/errors.h"
#include "core/logging.h"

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

size_t append_to_string(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Everything one transfer owns; freed together when the request ends.
struct Transfer {
  std::unique_ptr<CURL, EasyDeleter> easy{curl_easy_init()};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::unique_ptr<curl_mime, MimeDeleter> form;
  std::string json_text;
  std::string reply;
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
  curl_easy_setopt(transfer.easy.get(), CURLOPT_HTTPHEADER, list);
}

void set_form(Transfer& transfer, const MultipartForm& form) {
  CURL* easy = transfer.easy.get();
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
    if (!file.filename.empty()) curl_mime_filename(part, file.filename.c_str());
    curl_mime_type(part, file.content_type.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer.form.get());
}

// The method and body. A request without a body sends an empty one (Content-Length: 0
// for POST and PATCH), never whatever libcurl would read from standard input.
void set_body(Transfer& transfer, const HttpRequest& request) {
  CURL* easy = transfer.easy.get();
  if (const auto* form = std::get_if<MultipartForm>(&request.body)) {
    set_form(transfer, *form);
  } else if (const auto* json = std::get_if<nlohmann::ordered_json>(&request.body)) {
    transfer.json_text = json->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer.json_text.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(transfer.json_text.size()));
  } else if (request.method == Method::kPost || request.method == Method::kPut ||
             request.method == Method::kPatch) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  if (request.method == Method::kGet && std::holds_alternative<std::monostate>(request.body)) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(text_of(request.method)).c_str());
  }
}

std::chrono::seconds total_limit(const HttpRequest& request, const TimeLimits& limits) {
  if (request.time_limit) return *request.time_limit;
  const auto* form = std::get_if<MultipartForm>(&request.body);
  return form && !form->files.empty() ? limits.upload : limits.total;
}

void set_transport_options(Transfer& transfer, const HttpRequest& request,
                           const TimeLimits& limits) {
  CURL* easy = transfer.easy.get();
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(total_limit(request, limits).count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_to_string);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer.reply);
}

}  // namespace

bool is_allowed_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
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
  const auto log = logging::component(kLogComponent);
  const std::string shown_url = url_for_log(request.url);
  if (!is_allowed_url(request.url)) throw Error("Refused to send a request to " + shown_url);

  Transfer transfer;
  if (!transfer.easy) throw Error("Cannot start an HTTPS request");
  set_transport_options(transfer, request, limits_);
  set_headers(transfer, request.headers);
  set_body(transfer, request);

  const CURLcode code = curl_easy_perform(transfer.easy.get());
  if (code != CURLE_OK) {
    const std::string text = transfer.error[0] ? transfer.error : curl_easy_strerror(code);
    log->debug("{} {} failed: {}", text_of(request.method), shown_url, text);
    throw Error(text);
  }
  long status = 0;
  curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  log->debug("{} {} -> {}", text_of(request.method), shown_url, status);
  return HttpResponse{static_cast<int>(status), std::move(transfer.reply)};
}

}  // namespace quarn::http
