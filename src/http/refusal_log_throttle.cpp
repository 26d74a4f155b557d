/*
 * Counts 4xx access lines in windows of at least a minute, under one mutex, and tells the caller
 * whether to write.
 */
#include "http/refusal_log_throttle.h"

namespace quarn::http {

RefusalLogThrottle::RefusalLogThrottle(const Clock& clock, uint64_t lines_per_minute)
    : clock_(clock), lines_per_minute_(lines_per_minute), window_start_(clock.now()) {}

RefusalLogThrottle::Decision RefusalLogThrottle::admit(int status) {
  const std::lock_guard lock(mutex_);
  Decision decision;
  const Clock::TimePoint now = clock_.now();
  if (now - window_start_ >= std::chrono::minutes(1)) {
    decision.left_out = left_out_;
    window_start_ = now;
    written_ = 0;
    left_out_ = 0;
  }
  // The window is renewed before this test, so a 200 can also carry the left-out count.
  if (status < 400 || status >= 500) return decision;
  if (written_ < lines_per_minute_) {
    ++written_;
  } else {
    ++left_out_;
    decision.write_line = false;
  }
  return decision;
}

}  // namespace quarn::http
