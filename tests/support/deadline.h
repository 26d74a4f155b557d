// Bounded waiting for tests: a hang in the code under test ends the test with a clear
// failure instead of holding up the whole run.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quarn::testing {

// The longest any single wait in a test may take before the test counts as hung.
inline constexpr std::chrono::seconds kTestDeadline{30};

// Waits for a child process; one still running at the deadline is killed. Returns its wait
// status, or -1 when it had to be killed.
inline int wait_for_child(pid_t child, std::chrono::milliseconds limit = kTestDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

// Guards a call that blocks with no time limit of its own (a product's wait_until_idle(),
// a future's get()): if the guard still stands at the deadline, the test program stops
// with `what` on standard error, as a hung test must not wait for the run's time limit.
class Watchdog {
 public:
  explicit Watchdog(std::string what, std::chrono::milliseconds limit = kTestDeadline)
      : what_(std::move(what)), thread_([this, limit] { watch(limit); }) {}
  ~Watchdog() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void watch(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, limit, [this] { return done_; })) return;
    std::fprintf(stderr, "Test hung: %s (no end within %lld ms)\n", what_.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::abort();
  }

  std::string what_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// Runs a call that blocks with no time limit of its own under a Watchdog.
inline void within_deadline(const std::string& what, const std::function<void()>& call) {
  const Watchdog watchdog(what);
  call();
}

}  // namespace quarn::testing
