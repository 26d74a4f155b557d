// Time as the handler sees it. Every pause and time limit goes through a Clock so that
// tests can run waits of minutes in microseconds with a fake one.
// Thread-safe: one clock may be shared by every thread of a process.
#pragma once

#include <chrono>

namespace quarn {

class Clock {
 public:
  using Duration = std::chrono::milliseconds;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual void sleep_for(Duration pause) = 0;
};

// The real clock: steady time and real sleeps.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  void sleep_for(Duration pause) override;
};

}  // namespace quarn
