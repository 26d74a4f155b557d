// The log file's sink: each line is formatted whole and handed to the kernel in one
// write(2) on a descriptor opened for appending, so lines of every thread and every worker
// process sharing quarn.log stay whole at any length. A buffered file stream would split a
// long line into several writes that other processes' lines can fall between. Control
// characters in a message are written as escapes, so that an entry is always one line.
// Thread-safe (spdlog's base sink serialises the formatting); the descriptor is closed on
// exec, so outside programs the handler starts never hold the log open.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <filesystem>
#include <mutex>

namespace quarn::logging {

class AppendLineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens `file` for appending, creating it when missing and never truncating it.
  // Throws quarn::Error naming the file when it cannot be opened.
  explicit AppendLineSink(const std::filesystem::path& file);
  ~AppendLineSink() override;

  AppendLineSink(const AppendLineSink&) = delete;
  AppendLineSink& operator=(const AppendLineSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}  // nothing is ever held back

 private:
  int descriptor_ = -1;
};

}  // namespace quarn::logging
