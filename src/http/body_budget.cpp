/*
 * Reserves body bytes against one atomic total, without a lock.
 */
#include "http/body_budget.h"

namespace quarn::http {

bool BodyBudget::take(uint64_t bytes) {
  uint64_t used = in_use_.load();
  do {
    // `used` never exceeds the capacity, so this subtraction cannot wrap; `used + bytes` could.
    if (bytes > capacity_ - used) return false;
  } while (!in_use_.compare_exchange_weak(used, used + bytes));
  return true;
}

bool BodyBudget::Share::cover(uint64_t bytes) {
  if (bytes <= held_) return true;
  if (!budget_.take(bytes - held_)) return false;
  held_ = bytes;
  return true;
}

BodyBudget& worker_body_budget() {
  static BodyBudget budget(kWorkerBodyBudget);
  return budget;
}

}  // namespace quarn::http
