// The handler's log file, quarn.log, shared by every process and thread of a start.
//
// Each line reads "2026-01-31 13:45:07,123 - component - LEVEL - message". Components ask
// for their logger by name; until the file is opened their lines go nowhere. Each line
// leaves in one write on an appending descriptor (logging_sink.h), so lines of several
// worker processes appending to the same file stay whole at any length, and nothing
// buffered before a fork is written twice.
// Thread-safe after open_log_file; call open_log_file before any thread exists.
#pragma once

#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/logging_sink.h"

namespace quarn::logging {

// Components that write to the log. Their lines are written at DEBUG, errors included.
inline constexpr std::string_view kModuleUtils = "service.modules.module_utils";
inline constexpr std::string_view kEngineManager = "service.utils.engine_manager";
inline constexpr std::string_view kMigration = "service.utils.migration";
// The service's own start, and why it did not start.
inline constexpr std::string_view kService = "service";
// The HTTP server's own access and error lines.
inline constexpr std::string_view kHttpAccess = "http.access";
inline constexpr std::string_view kHttpError = "http.error";

// The line layout; exposed for tests that check lines.
inline constexpr std::string_view kLinePattern = "%Y-%m-%d %H:%M:%S,%e - %n - %l - %v";

// Opens (creating when missing, never truncating) the log file and sends every
// component's lines there from now on, at every level, rotating it by size. The folder
// must exist. Throws quarn::Error naming the file when it cannot be opened for appending.
void open_log_file(const std::filesystem::path& file, LogRotation rotation = {});

// The logger of a component; the same object for the same name.
std::shared_ptr<spdlog::logger> component(std::string_view name);

// The loggers of the two components most code writes to.
inline std::shared_ptr<spdlog::logger> module_utils_log() { return component(kModuleUtils); }
inline std::shared_ptr<spdlog::logger> migration_log() { return component(kMigration); }

}  // namespace quarn::logging
