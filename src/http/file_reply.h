// Replies whose body is a file on disk (a log of 200 MB): the binding sends it in fixed
// chunks as the client takes them, so the file never sits in memory whole.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::http {

// Bytes read from the file and sent at a time.
inline constexpr size_t kFileReplyChunk = size_t{64} * 1024;

// Status 200 with the content of `file` as the body. The file is opened now and read while
// the reply goes out; it stays open until then. Throws quarn::Error "Cannot open {file}:
// {reason}" when it cannot be opened, before anything is sent, so the route answers it as
// any other failure of its own. A file that shrinks while it is sent cuts the connection.
void reply_file(httplib::Response& response, const std::filesystem::path& file,
                const std::string& content_type);

// As above, honouring the request's byte range (`range_header`, the Range header if any;
// http/byte_range.h): 206 with exactly those bytes of the file and Content-Range; 416 with
// "Content-Range: bytes */{size}" and the frame's JSON error body when the range starts at
// or past the end; 200 with the whole file otherwise. Every reply says "Accept-Ranges: bytes".
void reply_file(httplib::Response& response, const std::filesystem::path& file,
                const std::string& content_type, std::optional<std::string_view> range_header);

}  // namespace quarn::http
