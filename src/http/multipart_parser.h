// A multipart/form-data body taken apart as it arrives, in pieces of any size, without
// holding it: each part's headers are collected (up to kMaxPartHeaderBytes) and handed to
// the sink, its content is handed on as found, in the pieces the body came in. Content is
// searched for the delimiter with memchr, so the cost per byte stays near a copy; a
// delimiter cut by a piece's end is kept (a few bytes) until the next piece decides it.
//
// The form is read as the HTTP library read it before: a preamble before the first
// "--{boundary}" line is skipped; a part's headers end at an empty line; its
// "Content-Disposition: form-data; name=...; filename=..." header gives the field and
// file names (read without a regular expression, whose matching recurses once per
// character), "Content-Type:" the content type, other headers are ignored; a part ends at
// "\r\n--{boundary}", followed by "\r\n" (another part) or "--" (the end; what follows is
// ignored). Anything else is refused: BodyRefused(400), as is a form of more than
// kMaxFormParts parts. Together with the header bound, that bounds what reading a form's
// names can cost, however the body is made (a name's quotes are tried shortest first).
// One parser per request body, used by the request's thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/streamed_body.h"

namespace quarn::http {

// The most a part's headers may take, up to and including the empty line that ends them.
inline constexpr size_t kMaxPartHeaderBytes = size_t{8} * 1024;
// The most parts a form may have: an upload sends one.
inline constexpr size_t kMaxFormParts = 16;
// The longest boundary a form may name (a longer one is no boundary: RFC 2046 allows 70
// characters), which keeps the search for it cheap.
inline constexpr size_t kMaxBoundaryBytes = 70;

// The boundary of a "multipart/form-data; boundary=..." content type (quoted or not), or
// nothing when it names none or one longer than kMaxBoundaryBytes.
std::optional<std::string> multipart_boundary(std::string_view content_type);

class MultipartParser {
 public:
  explicit MultipartParser(std::string_view boundary);

  // Takes the next piece of the body. Throws BodyRefused(400) for a body that is not a
  // form, or what the sink threw.
  void feed(std::string_view piece, PartSink& sink);

  // The body has ended. Throws BodyRefused(400) unless the form's end had arrived.
  void finish() const;

 private:
  enum class State { kPreamble, kHeaders, kContent, kAfterDelimiter, kEpilogue };

  std::string_view take_preamble(std::string_view piece);
  std::string_view take_headers(std::string_view piece, PartSink& sink);
  std::string_view take_content(std::string_view piece, PartSink& sink);
  std::string_view take_after_delimiter(std::string_view piece);
  void begin_part(PartSink& sink);

  std::string first_line_;  // "--{boundary}\r\n"
  std::string delimiter_;   // "\r\n--{boundary}"
  State state_ = State::kPreamble;
  size_t parts_ = 0;
  // Bytes held between pieces: the preamble's last bytes, a part's headers, the start
  // of a delimiter cut by a piece's end, the two bytes after a delimiter.
  std::string held_;
};

}  // namespace quarn::http
