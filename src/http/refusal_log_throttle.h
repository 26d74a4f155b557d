// How many access lines refused requests (status 4xx) leave in the log, so that a flood of
// requests without the key or to unknown paths cannot fill the disk: the first
// `lines_per_minute` of a minute are written as they come, the rest are only counted, and
// their number is written in one line when the next minute's first request is logged.
// Other statuses are always written. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/clock.h"

namespace quarn::http {

// Refused requests a worker process writes access lines for, per minute.
inline constexpr uint64_t kRefusedLinesPerMinute = 100;

class RefusalLogThrottle {
 public:
  RefusalLogThrottle(const Clock& clock, uint64_t lines_per_minute);

  struct Decision {
    bool write_line = true;
    uint64_t left_out = 0;  // lines of the past minute to report before this one, when > 0
  };
  Decision admit(int status);

 private:
  const Clock& clock_;
  uint64_t lines_per_minute_;
  std::mutex mutex_;
  Clock::TimePoint window_start_;
  uint64_t written_ = 0;
  uint64_t left_out_ = 0;
};

}  // namespace quarn::http
