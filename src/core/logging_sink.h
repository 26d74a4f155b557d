// The log file's sink: each line is formatted whole and handed to the kernel in one
// write(2) on a descriptor opened for appending, so lines of every thread and every worker
// process sharing quarn.log stay whole at any length. A buffered file stream would split a
// long line into several writes that other processes' lines can fall between. Control
// characters in a message are written as escapes, so that an entry is always one line.
//
// The file is rotated by size: once it reaches `max_bytes`, quarn.log becomes quarn.log.1,
// quarn.log.1 becomes quarn.log.2 and so on, and the part past `kept_parts` is removed.
// Several processes write the file, so a rotation takes a lock on quarn.log.lock, and
// each sink looks before every line whether the name still leads to the file it holds
// open: when another process (or an outside rotation such as logrotate) has renamed it,
// the sink opens the new file. A line is never split between two files.
// Thread-safe (spdlog's base sink serialises the formatting); the descriptor is closed on
// exec, so outside programs the handler starts never hold the log open.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <filesystem>
#include <mutex>

namespace quarn::logging {

// How large the log may grow: the file and `kept_parts` older parts, each about
// `max_bytes` (a part may pass it by the lines written while it rotates).
struct LogRotation {
  uint64_t max_bytes = uint64_t{64} * 1024 * 1024;
  int kept_parts = 4;
};

class AppendLineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens `file` for appending, creating it when missing and never truncating it.
  // Throws quarn::Error naming the file when it cannot be opened.
  AppendLineSink(const std::filesystem::path& file, LogRotation rotation);
  ~AppendLineSink() override;

  AppendLineSink(const AppendLineSink&) = delete;
  AppendLineSink& operator=(const AppendLineSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}  // nothing is ever held back

 private:
  // Opens the file the name leads to now when it is not the one held open.
  void follow_renames();
  void reopen();
  void rotate();
  void write_whole(const char* data, size_t size);

  std::filesystem::path file_;
  LogRotation rotation_;
  int descriptor_ = -1;
};

}  // namespace quarn::logging
