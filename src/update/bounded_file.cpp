/*
 * Opens a file without following a final symbolic link, then reads a bounded part of it from the
 * descriptor, which lets a caller inspect the open file with fstat between the two calls.
 */
#include "update/bounded_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/error_text.h"
#include "core/errors.h"

namespace quarn::update {

UniqueFd open_without_following(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.is_open()) throw Error("Cannot open " + file.string() + ": " + error_text(errno));
  return fd;
}

std::string read_up_to(int fd, size_t max_bytes, const std::filesystem::path& file) {
  std::string text;
  char chunk[64 * 1024];
  while (text.size() < max_bytes) {
    // With a bound of 100000 bytes, full reads ask for 65536 and then 34464, so text cannot pass
    // max_bytes.
    const size_t wanted = std::min(sizeof chunk, max_bytes - text.size());
    const ssize_t got = ::read(fd, chunk, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Error("Cannot read " + file.string() + ": " + error_text(errno));
    if (got == 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

}  // namespace quarn::update
