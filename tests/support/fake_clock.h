// A clock for tests: sleeping advances virtual time at once and records each pause.
#pragma once

#include <mutex>
#include <vector>

#include "core/clock.h"

namespace quarn::testing {

class FakeClock final : public Clock {
 public:
  TimePoint now() const override {
    const std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(Duration pause) override {
    const std::lock_guard lock(mutex_);
    pauses_.push_back(pause);
    now_ += pause;
  }
  std::vector<Duration> pauses() const {
    const std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_{};
  std::vector<Duration> pauses_;
};

}  // namespace quarn::testing
