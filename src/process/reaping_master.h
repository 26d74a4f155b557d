// The rule that no outside program runs in the prefork master.
//
// The master reaps every ended child with waitpid(-1) to notice a worker that ended; a
// program started there would have its exit status taken by that loop, and the runner's
// own wait would fail. While a ReapingMasterScope lives, the process that made it is the
// reaping master, and every way of starting a program (CommandRunner, ProcessStarter)
// refuses there. Its forks (the workers) have other process ids and run programs freely.
#pragma once

#include <string_view>

namespace quarn::process {

class ReapingMasterScope {
 public:
  // Marks the calling process. One scope at a time.
  ReapingMasterScope();
  ~ReapingMasterScope();
  ReapingMasterScope(const ReapingMasterScope&) = delete;
  ReapingMasterScope& operator=(const ReapingMasterScope&) = delete;
};

// Throws quarn::Error "Cannot run <program> in the prefork master: it reaps every child"
// when called in the marked process; returns otherwise. Safe to call from any thread.
void refuse_in_reaping_master(std::string_view program);

}  // namespace quarn::process
