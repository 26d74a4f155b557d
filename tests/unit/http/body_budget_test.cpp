#include "http/body_budget.h"

#include <gtest/gtest.h>

#include <optional>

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

}  // namespace
}  // namespace quarn::http
