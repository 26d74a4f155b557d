/*
 * Forwards to the standard library: steady time for measuring waits, system time for the time of
 * day.
 */
#include "core/clock.h"

#include <thread>

namespace quarn {

Clock::TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

Clock::WallTimePoint SystemClock::wall_now() const { return std::chrono::system_clock::now(); }

void SystemClock::sleep_for(Duration pause) { std::this_thread::sleep_for(pause); }

}  // namespace quarn
