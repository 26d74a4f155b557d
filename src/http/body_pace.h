// How large and how slow a request body may be. A body is counted as it arrives, whatever
// its framing (announced length or chunks): past the route's size limit it is refused with
// 413, and a body that arrives too slowly with 408, so that neither a large chunked body
// nor a client trickling its bytes can hold a worker's memory or a request thread.
//
// Time allowed: `grace` from the body's start, plus the time the minimum rate gives the
// bytes received so far. A rate of 0 makes the grace a fixed deadline (ordinary bodies);
// an upload, which may be many GiB, gets a rate instead of a fixed time.
// One BodyCounter per request, used by the request's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/clock.h"

namespace quarn::http {

struct BodyPace {
  std::chrono::milliseconds grace{0};
  uint64_t min_bytes_per_second = 0;
};

// Ordinary bodies (small JSON documents, at most kMaxInMemoryBody) must be complete within
// a minute; uploads may take as long as they keep up 32 KiB/s on average after 10 s.
inline constexpr BodyPace kOrdinaryBodyPace{std::chrono::seconds(60), 0};
inline constexpr BodyPace kUploadBodyPace{std::chrono::seconds(10), uint64_t{32} * 1024};

class BodyCounter {
 public:
  // Starts the body's time now.
  BodyCounter(const Clock& clock, uint64_t max_bytes, BodyPace pace);

  // Counts `length` more bytes. Returns the status that refuses the body (413 over the
  // size limit, 408 too slow), or nothing when it may go on. A refusal stays.
  std::optional<int> take(uint64_t length);

  uint64_t bytes() const { return received_; }
  std::optional<int> refusal() const { return refusal_; }

 private:
  const Clock& clock_;
  uint64_t max_bytes_;
  BodyPace pace_;
  Clock::TimePoint start_;
  uint64_t received_ = 0;
  std::optional<int> refusal_;
};

}  // namespace quarn::http
