#include "http/file_reply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/error_text.h"
#include "core/errors.h"
#include "core/unique_fd.h"
#include "http/byte_range.h"
#include "http/json_reply.h"

namespace quarn::http {
namespace {

[[noreturn]] void refuse(const std::filesystem::path& file, const std::string& reason) {
  throw Error("Cannot open " + file.string() + ": " + reason);
}

// O_NONBLOCK: a FIFO put in the file's place must not hold the request at open().
std::shared_ptr<UniqueFd> open_for_reply(const std::filesystem::path& file, off_t& size) {
  auto fd = std::make_shared<UniqueFd>(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd->is_open()) refuse(file, error_text(errno));
  struct stat status {};
  if (::fstat(fd->get(), &status) != 0) refuse(file, error_text(errno));
  if (!S_ISREG(status.st_mode)) refuse(file, "not a regular file");
  size = status.st_size;
  return fd;
}

}  // namespace

void reply_file(httplib::Response& response, const std::filesystem::path& file,
                const std::string& content_type) {
  reply_file(response, file, content_type, std::nullopt);
}

void reply_file(httplib::Response& response, const std::filesystem::path& file,
                const std::string& content_type, std::optional<std::string_view> range_header) {
  off_t size = 0;
  std::shared_ptr<UniqueFd> fd = open_for_reply(file, size);
  const auto file_size = static_cast<uint64_t>(size);
  const RangeAnswer answer = answer_range(range_header, file_size);
  response.set_header("Accept-Ranges", "bytes");
  if (answer.kind == RangeAnswer::Kind::kUnsatisfiable) {
    reply_json(response, 416, error_body(416, standard_description(416)));
    response.set_header("Content-Range", content_range(answer, file_size));
    return;
  }
  ByteRange sent{0, file_size};
  response.status = 200;
  if (answer.kind == RangeAnswer::Kind::kPart) {
    sent = answer.part;
    response.status = 206;
    response.set_header("Content-Range", content_range(answer, file_size));
  }
  // The library asks for the bytes from `offset` on (counted from the start of what is
  // sent) until all are sent; each call sends one chunk, read where it asks (pread), so no
  // position is shared between calls.
  response.set_content_provider(
      static_cast<size_t>(sent.length), content_type,
      [fd, start = sent.first](size_t offset, size_t length, httplib::DataSink& sink) {
        std::vector<char> chunk(std::min(length, kFileReplyChunk));
        const ssize_t got =
            ::pread(fd->get(), chunk.data(), chunk.size(), static_cast<off_t>(start + offset));
        if (got <= 0) return false;
        return sink.write(chunk.data(), static_cast<size_t>(got));
      });
}

}  // namespace quarn::http
