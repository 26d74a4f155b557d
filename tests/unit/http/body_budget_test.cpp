#include "http/body_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace quarn::http {
namespace {

TEST(BodyBudget, SharesTakeUpToTheCapacityAndGiveBackWhenDropped) {
  BodyBudget budget(100);
  {
    BodyBudget::Share first(budget);
    EXPECT_TRUE(first.cover(60));
    EXPECT_TRUE(first.cover(40));  // never shrinks: still 60
    EXPECT_EQ(budget.in_use(), 60u);
    BodyBudget::Share second(budget);
    EXPECT_TRUE(second.cover(40));
    EXPECT_FALSE(second.cover(41));  // one byte past the capacity: refused, unchanged
    EXPECT_EQ(budget.in_use(), 100u);
    std::optional<BodyBudget::Share> third(budget);
    EXPECT_FALSE(third->cover(1));
    third.reset();
    EXPECT_EQ(budget.in_use(), 100u);
  }
  EXPECT_EQ(budget.in_use(), 0u);
  BodyBudget::Share whole(budget);
  EXPECT_TRUE(whole.cover(100));
  EXPECT_FALSE(BodyBudget::Share(budget).cover(UINT64_MAX));
}

// Request threads take and give back shares at once: the budget is never passed, and
// every share comes back.
TEST(BodyBudget, ThreadsTakingSharesAtOnceNeverPassTheCapacity) {
  constexpr uint64_t kCapacity = 1000;
  BodyBudget budget(kCapacity);
  std::atomic<uint64_t> most_seen = 0;
  std::atomic<int> taken = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        BodyBudget::Share share(budget);
        const uint64_t bytes = 100 + static_cast<uint64_t>((t * 37 + i) % 300);
        if (!share.cover(bytes / 2) || !share.cover(bytes)) continue;
        ++taken;
        uint64_t seen = budget.in_use();
        uint64_t most = most_seen.load();
        while (seen > most && !most_seen.compare_exchange_weak(most, seen)) {
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(most_seen.load(), kCapacity);
  EXPECT_GT(taken.load(), 0);
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
}  // namespace quarn::http
