#include "core/logging_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/error_text.h"
#include "core/errors.h"

namespace quarn::logging {

AppendLineSink::AppendLineSink(const std::filesystem::path& file)
    : descriptor_(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666)) {
  if (descriptor_ < 0) {
    throw Error("Failed opening file " + file.string() + " for writing: " + error_text(errno));
  }
}

AppendLineSink::~AppendLineSink() { ::close(descriptor_); }

void AppendLineSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  const char* rest = line.data();
  size_t left = line.size();
  // One write takes the whole line; only a write cut short (a full disk, a signal) needs
  // another for the rest.
  while (left > 0) {
    const ssize_t written = ::write(descriptor_, rest, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a log line that cannot be written is lost; the work goes on
    }
    rest += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace quarn::logging
