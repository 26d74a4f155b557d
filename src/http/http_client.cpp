/*
 * Turns methods, replies and URLs into the text or JSON that callers need; it keeps no state and
 * sends nothing itself.
 */
#include "http/http_client.h"

#include "core/errors.h"
#include "core/secret_mask.h"

namespace quarn::http {

std::string_view text_of(Method method) {
  switch (method) {
    case Method::kGet:
      return "GET";
    case Method::kPost:
      return "POST";
    case Method::kPut:
      return "PUT";
    case Method::kPatch:
      return "PATCH";
    case Method::kDelete:
      return "DELETE";
  }
  // Reached only by a value outside the enumerators.
  return "GET";
}

nlohmann::ordered_json HttpResponse::json() const {
  // With exceptions off, bad input gives a discarded value, so no parser message quoting the body
  // can escape.
  auto parsed = nlohmann::ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) throw Error("Reply is not JSON");
  return parsed;
}

std::string reply_too_large(uint64_t max_bytes) {
  return "Reply larger than " + std::to_string(max_bytes) + " bytes";
}

std::string download_too_large(uint64_t max_bytes) {
  return "Download larger than " + std::to_string(max_bytes) + " bytes";
}

namespace {

// Masks the path segment that follows `marker` (a session token), if any.
void mask_segment_after(std::string& url, std::string_view marker) {
  const size_t at = url.find(marker);
  if (at == std::string::npos) return;
  const size_t start = at + marker.size();
  if (start >= url.size()) return;
  const size_t end = url.find('/', start);
  // In /sessions/abc/x only abc is replaced; without a later slash the mask runs to the end.
  url.replace(start, (end == std::string::npos ? url.size() : end) - start, kMask);
}

}  // namespace

std::string url_for_log(std::string_view url) {
  // The query is cut first, so a token that ends the path also ends the string.
  std::string kept(url.substr(0, url.find_first_of("?#")));
  mask_segment_after(kept, "/sessions/");   // Data API session tokens
  mask_segment_after(kept, "/user/auth/");  // Admin API session tokens
  return kept;
}

}  // namespace quarn::http
