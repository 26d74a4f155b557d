#include "core/logging_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/control_characters.h"
#include "core/error_text.h"
#include "core/errors.h"
#include "core/file_lock.h"

namespace quarn::logging {
namespace {

int open_for_appending(const std::filesystem::path& file) {
  return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

bool same_file(const struct stat& first, const struct stat& second) {
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::filesystem::path part_name(const std::filesystem::path& file, int part) {
  return file.string() + "." + std::to_string(part);
}

}  // namespace

AppendLineSink::AppendLineSink(const std::filesystem::path& file, LogRotation rotation)
    : file_(file), rotation_(rotation), descriptor_(open_for_appending(file)) {
  if (descriptor_ < 0) {
    throw Error("Failed opening file " + file.string() + " for writing: " + error_text(errno));
  }
}

AppendLineSink::~AppendLineSink() { ::close(descriptor_); }

void AppendLineSink::reopen() {
  const int reopened = open_for_appending(file_);
  if (reopened < 0) return;  // keep writing where we were rather than lose lines
  ::close(descriptor_);
  descriptor_ = reopened;
}

void AppendLineSink::follow_renames() {
  struct stat named {};
  struct stat held {};
  if (::fstat(descriptor_, &held) != 0) return;
  if (::stat(file_.c_str(), &named) != 0 || !same_file(named, held)) reopen();
}

void AppendLineSink::rotate() {
  try {
    // One process rotates at a time; the others follow the new file at their next line.
    const FileLock lock(file_.string() + ".lock", 0644);
    struct stat named {};
    struct stat held {};
    if (::fstat(descriptor_, &held) != 0) return;
    // Another process rotated while this one waited for the lock.
    if (::stat(file_.c_str(), &named) != 0 || !same_file(named, held)) return reopen();
    if (static_cast<uint64_t>(named.st_size) < rotation_.max_bytes) return;
    for (int part = rotation_.kept_parts; part > 1; --part) {
      ::rename(part_name(file_, part - 1).c_str(), part_name(file_, part).c_str());
    }
    if (rotation_.kept_parts > 0) {
      ::rename(file_.c_str(), part_name(file_, 1).c_str());
    } else {
      ::unlink(file_.c_str());
    }
    reopen();
  } catch (const Error&) {
    // No lock, no rotation: the file grows a little longer until the next line tries again.
  }
}

void AppendLineSink::write_whole(const char* data, size_t size) {
  // One write takes the whole line; only a write cut short (a full disk, a signal) needs
  // another for the rest.
  while (size > 0) {
    const ssize_t written = ::write(descriptor_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a log line that cannot be written is lost; the work goes on
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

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
  follow_renames();
  write_whole(line.data(), line.size());
  struct stat held {};
  if (rotation_.max_bytes > 0 && ::fstat(descriptor_, &held) == 0 &&
      static_cast<uint64_t>(held.st_size) >= rotation_.max_bytes) {
    rotate();
  }
}

}  // namespace quarn::logging
