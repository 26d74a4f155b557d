#include "http/body_pace.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace quarn::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(BodyCounter, RefusesABodyPastItsSizeOrSlowerThanItsPace) {
  struct Step {
    milliseconds after;  // since the previous step
    uint64_t bytes;
  };
  struct Case {
    std::string name;
    uint64_t max_bytes;
    BodyPace pace;
    std::vector<Step> steps;
    std::optional<int> refusal;  // at the last step
  };
  const BodyPace fixed{seconds(60), 0};
  const BodyPace rate{seconds(10), 1000};  // 1000 bytes a second after 10 s
  const Case cases[] = {
      {"at the size limit", 10, fixed, {{milliseconds(0), 4}, {seconds(1), 6}}, std::nullopt},
      {"one byte past the size limit", 10, fixed, {{milliseconds(0), 4}, {seconds(1), 7}}, 413},
      {"within a fixed deadline", 100, fixed, {{seconds(59), 1}, {seconds(1), 1}}, std::nullopt},
      {"past a fixed deadline", 100, fixed, {{seconds(59), 1}, {seconds(2), 1}}, 408},
      {"a fast upload past the grace", 1'000'000, rate, {{seconds(20), 20'000}}, std::nullopt},
      {"an upload at the minimum rate", 1'000'000, rate, {{seconds(15), 5'000}}, std::nullopt},
      {"an upload below the minimum rate", 1'000'000, rate, {{seconds(15), 4'000}}, 408},
      {"a trickle through the grace",
       1'000'000,
       rate,
       {{seconds(4), 1}, {seconds(4), 1}, {seconds(4), 1}},
       408},
  };
  for (const Case& c : cases) {
    testing::FakeClock clock;
    BodyCounter counter(clock, c.max_bytes, c.pace);
    std::optional<int> refusal;
    for (const Step& step : c.steps) {
      clock.advance(step.after);
      refusal = counter.take(step.bytes);
    }
    EXPECT_EQ(refusal, c.refusal) << c.name;
    EXPECT_EQ(counter.refusal(), c.refusal) << c.name;
  }
}

TEST(BodyCounter, ARefusalStaysWhateverFollows) {
  testing::FakeClock clock;
  BodyCounter counter(clock, 10, BodyPace{seconds(60), 0});
  EXPECT_EQ(counter.take(11), 413);
  EXPECT_EQ(counter.take(0), 413);
}

}  // namespace
}  // namespace quarn::http
