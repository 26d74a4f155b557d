// The one byte range a client may ask of a file reply (RFC 9110 §14): "bytes=N-",
// "bytes=N-M" or the suffix "bytes=-N", judged against the file's size at the time.
//
// A header that is absent, not in bytes, malformed, or asks for several ranges is
// ignored: the reply is the whole file, as a server that does not do ranges would send.
// A well-formed range that starts at or past the end (or a suffix of zero bytes) is not
// satisfiable (416). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::http {

struct ByteRange {
  uint64_t first = 0;
  uint64_t length = 0;  // at least 1
};

struct RangeAnswer {
  enum class Kind { kWhole, kPart, kUnsatisfiable };
  Kind kind = Kind::kWhole;
  ByteRange part{};  // for kPart
};

// What to send of a file of `size` bytes for the request's Range header (nullopt: none).
RangeAnswer answer_range(std::optional<std::string_view> header, uint64_t size);

// "bytes {first}-{last}/{size}" for a part, "bytes */{size}" for an unsatisfiable range.
std::string content_range(const RangeAnswer& answer, uint64_t size);

// The Range header asking for `length` bytes from `first` on ("bytes=N-M").
std::string range_from(uint64_t first, uint64_t length);

}  // namespace quarn::http
