// The bytes of ordinary request bodies a worker process holds in memory at once. Each such
// body is read whole before its endpoint runs (at most kMaxInMemoryBody), and a worker
// serves many requests at a time, so without a budget many large bodies together could
// take gigabytes. A body takes its share before it is read (its announced length) or as it
// arrives (a body in chunks) and gives it back when its request is done; a body the budget
// cannot take is refused with 503 instead of being read.
//
// Thread-safe: one budget is shared by every request thread of the process.
#pragma once

#include <atomic>
#include <cstdint>

namespace quarn::http {

// A worker's budget: four bodies of the largest size at once, so that a lone body of
// kMaxInMemoryBody always fits and a flood of them stays at a fixed amount.
inline constexpr uint64_t kWorkerBodyBudget = uint64_t{256} * 1024 * 1024;

class BodyBudget {
 public:
  explicit BodyBudget(uint64_t capacity) : capacity_(capacity) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // The share of one request's body; given back when it is dropped.
  class Share {
   public:
    explicit Share(BodyBudget& budget) : budget_(budget) {}
    ~Share() { budget_.give_back(held_); }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // Grows the share to `bytes` in all (never shrinks it). False, the share unchanged,
    // when the budget cannot give that much now.
    [[nodiscard]] bool cover(uint64_t bytes);

   private:
    BodyBudget& budget_;
    uint64_t held_ = 0;
  };

  uint64_t in_use() const { return in_use_.load(); }
  uint64_t capacity() const { return capacity_; }

 private:
  bool take(uint64_t bytes);
  void give_back(uint64_t bytes) { in_use_.fetch_sub(bytes); }

  const uint64_t capacity_;
  std::atomic<uint64_t> in_use_{0};
};

// The budget of this process (each worker process has its own copy after the fork).
BodyBudget& worker_body_budget();

}  // namespace quarn::http
