#include "core/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <string>

#include "core/logging_sink.h"

namespace quarn::logging {
namespace {

// Writes level names the way the log file spells them: DEBUG, INFO, WARNING, ERROR.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string_view name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog clones a formatter's custom flags along with the formatter; this one has no state, so a
  // new object is an equal copy.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelNameFlag>();
  }

 private:
  static std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace:
        return "TRACE";
      case spdlog::level::debug:
        return "DEBUG";
      case spdlog::level::info:
        return "INFO";
      case spdlog::level::warn:
        return "WARNING";
      case spdlog::level::err:
        return "ERROR";
      case spdlog::level::critical:
        return "CRITICAL";
      default:
        return "NOTSET";
    }
  }
};

// Every component logger writes into this one sink; the file sink is added to it later.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() {
  // Built on first use, so it is ready whichever caller comes first, and C++ makes that
  // initialisation thread-safe.
  static const auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  return sink;
}

std::unique_ptr<spdlog::formatter> line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The flag must be added before set_pattern, which compiles the pattern: otherwise %l would
  // become spdlog's own level name, such as "warning".
  formatter->add_flag<LevelNameFlag>('l').set_pattern(std::string(kLinePattern));
  return formatter;
}

}  // namespace

void open_log_file(const std::filesystem::path& file, LogRotation rotation) {
  auto file_sink = std::make_shared<AppendLineSink>(file, rotation);
  file_sink->set_formatter(line_formatter());
  file_sink->set_level(spdlog::level::trace);
  shared_sink()->set_sinks({file_sink});
}

std::shared_ptr<spdlog::logger> component(std::string_view name) {
  static std::mutex mutex;
  // Keeps lookup and registration one step: two threads asking for a new name could otherwise both
  // register it, and spdlog throws on a duplicate name.
  const std::lock_guard lock(mutex);
  const std::string key(name);
  if (auto existing = spdlog::get(key)) return existing;
  auto logger = std::make_shared<spdlog::logger>(key, shared_sink());
  // A new spdlog logger starts at info, which would drop debug lines before they reach the sink.
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace quarn::logging
