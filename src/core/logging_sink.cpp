#include "core/logging_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/control_characters.h"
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
  // Text from outside (request members, a tool's output) may hold line breaks or terminal
  // escapes: written raw they would split the entry or forge a line of their own.
  const std::string_view payload(msg.payload.data(), msg.payload.size());
  std::string escaped;
  spdlog::details::log_msg one_line = msg;
  if (has_control_character(payload)) {
    escaped = escape_control_characters(payload);
    one_line.payload = escaped;
  }
  spdlog::memory_buf_t line;
  formatter_->format(one_line, line);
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
