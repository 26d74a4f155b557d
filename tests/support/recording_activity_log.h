// An activity log for tests: keeps every line it is given.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/activity_log.h"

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
    lines_.push_back({std::string(log_type), std::string(details), final, display});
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
};

}  // namespace quarn::testing
