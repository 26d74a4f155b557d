/*
 * Drives RefusalLogThrottle with a fake clock: refusals share three log lines a minute, while a
 * 200 and a 500 are written even when that share is spent.
 */
#include "http/refusal_log_throttle.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace quarn::http {
namespace {

TEST(RefusalLogThrottle, RefusedRequestsPastTheMinutesShareAreCountedAndReportedOnce) {
  testing::FakeClock clock;
  RefusalLogThrottle throttle(clock, 3);
  int written = 0;
  for (int i = 0; i < 10; ++i) {
    const auto decision = throttle.admit(401);
    written += decision.write_line ? 1 : 0;
    EXPECT_EQ(decision.left_out, 0u);
  }
  EXPECT_EQ(written, 3);
  EXPECT_TRUE(throttle.admit(200).write_line) << "served requests are always written";
  EXPECT_TRUE(throttle.admit(500).write_line) << "failures are always written";

  clock.advance(std::chrono::seconds(60));
  const auto next_minute = throttle.admit(404);
  EXPECT_TRUE(next_minute.write_line);
  // Ten refusals less three lines leave 7. They were 401s, yet a 404 reports them: the count is
  // shared.
  EXPECT_EQ(next_minute.left_out, 7u);
  EXPECT_EQ(throttle.admit(404).left_out, 0u) << "reported once";
}

}  // namespace
}  // namespace quarn::http
