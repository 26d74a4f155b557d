/*
 * Checks size before pace on each arriving piece and keeps the first refusal.
 */
#include "http/body_pace.h"

namespace quarn::http {

BodyCounter::BodyCounter(const Clock& clock, uint64_t max_bytes, BodyPace pace)
    : clock_(clock), max_bytes_(max_bytes), pace_(pace), start_(clock.now()) {}

std::optional<int> BodyCounter::take(uint64_t length) {
  if (refusal_) return refusal_;
  received_ += length;
  if (received_ > max_bytes_) return refusal_ = 413;
  std::chrono::milliseconds allowed = pace_.grace;
  if (pace_.min_bytes_per_second > 0) {
    // At 32768 bytes per second, 65536 bytes received add 2000 ms to the grace.
    allowed += std::chrono::milliseconds(received_ * 1000 / pace_.min_bytes_per_second);
  }
  if (clock_.now() - start_ > allowed) return refusal_ = 408;
  return std::nullopt;
}

}  // namespace quarn::http
