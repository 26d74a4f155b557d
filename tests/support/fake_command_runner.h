// A command runner for tests: answers from a script keyed by the command's words and
// records every command it was asked to run.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/errors.h"
#include "process/command_runner.h"

namespace quarn::testing {

class FakeCommandRunner final : public process::CommandRunner {
 public:
  // Each run of `command` takes the next reply; the last one repeats.
  void reply(const process::Command& command, process::CommandResult result) {
    const std::lock_guard lock(mutex_);
    replies_[command].push_back(std::move(result));
  }
  // Runs of `command` call `effect`, which may change files as the program would, and
  // answer what it returns.
  using Effect = std::function<process::CommandResult(const process::Command&)>;
  void act(const process::Command& command, Effect effect) {
    const std::lock_guard lock(mutex_);
    effects_[command] = std::move(effect);
  }
  // Runs of `command` throw as a program that cannot be started.
  void fail_to_start(const process::Command& command) {
    const std::lock_guard lock(mutex_);
    unstartable_.push_back(command);
  }

  // Forgets every scripted reply and recorded run.
  void reset() {
    const std::lock_guard lock(mutex_);
    replies_.clear();
    effects_.clear();
    unstartable_.clear();
    runs_.clear();
  }

  process::CommandResult run_command(const process::Command& command,
                                     const process::RunOptions& options = {}) override {
    const std::lock_guard lock(mutex_);
    runs_.push_back({command, options});
    for (const auto& unstartable : unstartable_) {
      if (unstartable == command) throw Error("Cannot run " + command.front());
    }
    if (const auto effect = effects_.find(command); effect != effects_.end()) {
      return effect->second(command);
    }
    auto found = replies_.find(command);
    if (found == replies_.end() || found->second.empty()) {
      throw std::logic_error("FakeCommandRunner: no reply scripted for " + command.front());
    }
    process::CommandResult result = found->second.front();
    if (found->second.size() > 1) found->second.pop_front();
    return result;
  }

  std::string run_command_backgrounded(const process::Command& command,
                                       const process::RunOptions& options = {}) override {
    const std::lock_guard lock(mutex_);
    runs_.push_back({command, options});
    return process::kBackgroundStarted;
  }

  struct Run {
    process::Command command;
    process::RunOptions options;
  };
  std::vector<Run> runs() const {
    const std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<process::Command, std::deque<process::CommandResult>> replies_;
  std::map<process::Command, Effect> effects_;
  std::vector<process::Command> unstartable_;
  std::vector<Run> runs_;
};

}  // namespace quarn::testing
