// A clock for tests: sleeping advances virtual time at once and records each pause. Its
// time of day starts at a fixed moment and moves with the virtual time.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "core/clock.h"

namespace quarn::testing {

class FakeClock final : public Clock {
 public:
  // 2026-01-15 08:00:00 UTC: any fixed moment serves, as long as tests do not depend on
  // the real one.
  static constexpr std::chrono::seconds kStartOfDay{1'768'464'000};

  TimePoint now() const override {
    const std::lock_guard lock(mutex_);
    return now_;
  }
  WallTimePoint wall_now() const override {
    const std::lock_guard lock(mutex_);
    return WallTimePoint(kStartOfDay) + (now_ - TimePoint{});
  }
  void sleep_for(Duration pause) override {
    std::function<void()> hook;
    {
      const std::lock_guard lock(mutex_);
      hook = std::exchange(on_next_sleep_, nullptr);
    }
    if (hook) hook();
    const std::lock_guard lock(mutex_);
    pauses_.push_back(pause);
    now_ += pause;
  }
  // Runs `hook` once, at the start of the next pause: what happens elsewhere while the
  // code under test waits.
  void on_next_sleep(std::function<void()> hook) {
    const std::lock_guard lock(mutex_);
    on_next_sleep_ = std::move(hook);
  }
  // Lets time pass without a pause of the code under test.
  void advance(Duration elapsed) {
    const std::lock_guard lock(mutex_);
    now_ += elapsed;
  }
  std::vector<Duration> pauses() const {
    const std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_{};
  std::vector<Duration> pauses_;
  std::function<void()> on_next_sleep_;
};

}  // namespace quarn::testing
