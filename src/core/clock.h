// Time as the handler sees it. Every pause, time limit and time of day goes through a Clock
// so that tests can run waits of minutes in microseconds with a fake one.
// Thread-safe: one clock may be shared by every thread of a process.
#pragma once

#include <chrono>

namespace quarn {

class Clock {
 public:
  using Duration = std::chrono::milliseconds;
  using TimePoint = std::chrono::steady_clock::time_point;
  using WallTimePoint = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // The time of day, for times written down for other processes to read (steady time
  // means nothing outside the process).
  virtual WallTimePoint wall_now() const = 0;
  virtual void sleep_for(Duration pause) = 0;
};

// The real clock: steady time and real sleeps.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  WallTimePoint wall_now() const override;
  void sleep_for(Duration pause) override;
};

}  // namespace quarn
