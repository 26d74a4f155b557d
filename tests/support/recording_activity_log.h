// An activity log for tests: keeps every line it is given, but for a line it is told to
// refuse, which fails as an engine out of reach does.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/activity_log.h"
#include "core/errors.h"

namespace quarn::testing {

class RecordingActivityLog final : public ActivityLog {
 public:
  struct Line {
    std::string type;
    std::string details;
    bool final = false;
    bool display = true;  // shown in the engine's activity viewer
    bool operator==(const Line&) const = default;
  };

  void log(std::string_view log_type, std::string_view details, bool final = false,
           bool display = true) override {
    const std::lock_guard lock(mutex_);
    if (refused_ == std::string(log_type) + " " + std::string(details)) {
      throw Error("engine unreachable");
    }
    lines_.push_back({std::string(log_type), std::string(details), final, display});
  }

  // Every later line "{type} {details}" equal to `line` fails instead of being kept.
  void refuse(std::string line) {
    const std::lock_guard lock(mutex_);
    refused_ = std::move(line);
  }

  void clear() {
    const std::lock_guard lock(mutex_);
    lines_.clear();
  }

  std::vector<Line> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  std::string refused_;
};

}  // namespace quarn::testing
