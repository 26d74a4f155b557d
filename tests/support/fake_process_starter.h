// A process starter for tests: programs that live on a fake clock, scripted per command
// (when they end by themselves, how they answer SIGTERM), and a record of every start and
// every signal. Waiting advances the clock instead of sleeping.
#pragma once

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/clock.h"
#include "process/process_starter.h"

namespace quarn::testing {

// How a fake program behaves once started.
struct FakeProgram {
  std::optional<Clock::Duration> ends_after;  // none: runs until signalled
  int exit_status = 0;                        // when it ends by itself
  std::optional<Clock::Duration> ends_after_term = Clock::Duration::zero();  // none: ignores TERM
  int exit_status_after_term = -SIGTERM;
  // Runs once the program has its pid, before start() returns: what it writes at its start.
  std::function<void(pid_t)> on_start;

  // A program that ends `after` its TERM with `status`; one that ignores TERM for none.
  static FakeProgram answering_term(std::optional<Clock::Duration> after, int status = -SIGTERM) {
    FakeProgram program;
    program.ends_after_term = after;
    program.exit_status_after_term = status;
    return program;
  }
  // This program, ending by itself `after` its start with `status`.
  FakeProgram ending_after(Clock::Duration after, int status) const {
    FakeProgram program = *this;
    program.ends_after = after;
    program.exit_status = status;
    return program;
  }
};

class FakeRunningProcess final : public process::RunningProcess {
 public:
  FakeRunningProcess(Clock& clock, pid_t pid, const FakeProgram& program)
      : clock_(clock), pid_(pid), program_(program) {
    if (program.ends_after) end(clock.now() + *program.ends_after, program.exit_status);
  }

  pid_t pid() const override { return pid_; }

  std::optional<int> wait_until(Clock::TimePoint deadline) override {
    if (ends_at_ && *ends_at_ <= deadline) {
      advance_to(*ends_at_);
      return status_;
    }
    if (deadline == Clock::TimePoint::max()) {
      throw std::logic_error("FakeRunningProcess: waits forever for a program that never ends");
    }
    advance_to(deadline);
    return std::nullopt;
  }

  // Signals sent to the program's group, in order.
  const std::vector<int>& signals() const { return signals_; }

 protected:
  Clock& clock() override { return clock_; }

  void signal_group(int signal) override {
    signals_.push_back(signal);
    if (signal == SIGKILL) end(clock_.now(), -SIGKILL);
    if (signal == SIGTERM && program_.ends_after_term) {
      end(clock_.now() + *program_.ends_after_term, program_.exit_status_after_term);
    }
  }

 private:
  // The program ends at `when` with `status`, unless it ends earlier anyway.
  void end(Clock::TimePoint when, int status) {
    if (ends_at_ && *ends_at_ <= when) return;
    ends_at_ = when;
    status_ = status;
  }
  void advance_to(Clock::TimePoint when) {
    if (when > clock_.now())
      clock_.sleep_for(std::chrono::ceil<Clock::Duration>(when - clock_.now()));
  }

  Clock& clock_;
  pid_t pid_;
  FakeProgram program_;
  std::optional<Clock::TimePoint> ends_at_;
  int status_ = 0;
  std::vector<int> signals_;
};

class FakeProcessStarter final : public process::ProcessStarter {
 public:
  explicit FakeProcessStarter(Clock& clock) : clock_(clock) {}

  // Starts of `command` run `program`.
  void script(const process::Command& command, FakeProgram program) {
    const std::lock_guard lock(mutex_);
    programs_[command] = program;
  }
  // Starts of any command not scripted on its own run `program`: commands with names not
  // known in advance (a file in a folder named by a random id).
  void script_any(FakeProgram program) {
    const std::lock_guard lock(mutex_);
    any_program_ = program;
  }

  std::unique_ptr<process::RunningProcess> start(
      const process::Command& command, const process::StartOptions& options = {}) override {
    pid_t pid = 0;
    FakeProgram program;
    {
      const std::lock_guard lock(mutex_);
      pid = record(command, options, false);
      program = scripted(command);
    }
    if (program.on_start) program.on_start(pid);
    return std::make_unique<FakeRunningProcess>(clock_, pid, program);
  }

  pid_t start_detached(const process::Command& command,
                       const process::StartOptions& options = {}) override {
    const std::lock_guard lock(mutex_);
    scripted(command);
    return record(command, options, true);
  }

  struct Start {
    process::Command command;
    process::StartOptions options;
    bool detached = false;
  };
  std::vector<Start> starts() const {
    const std::lock_guard lock(mutex_);
    return starts_;
  }

 private:
  const FakeProgram& scripted(const process::Command& command) const {
    const auto found = programs_.find(command);
    if (found == programs_.end() && any_program_) return *any_program_;
    if (found == programs_.end()) {
      throw std::logic_error("FakeProcessStarter: no program scripted for " + command.front());
    }
    return found->second;
  }
  pid_t record(const process::Command& command, const process::StartOptions& options,
               bool detached) {
    starts_.push_back({command, options, detached});
    return static_cast<pid_t>(1000 + starts_.size());
  }

  Clock& clock_;
  mutable std::mutex mutex_;
  std::map<process::Command, FakeProgram> programs_;
  std::optional<FakeProgram> any_program_;
  std::vector<Start> starts_;
};

}  // namespace quarn::testing
