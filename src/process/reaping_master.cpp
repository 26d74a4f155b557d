#include "process/reaping_master.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "core/errors.h"

namespace quarn::process {
namespace {

// The marked process's id; 0 while none is marked. A fork inherits the value but has a
// pid of its own, so it is never the marked process.
std::atomic<pid_t> g_reaping_master{0};

}  // namespace

ReapingMasterScope::ReapingMasterScope() { g_reaping_master.store(::getpid()); }

ReapingMasterScope::~ReapingMasterScope() { g_reaping_master.store(0); }

void refuse_in_reaping_master(std::string_view program) {
  if (g_reaping_master.load() != ::getpid()) return;
  throw Error("Cannot run " + std::string(program) +
              " in the prefork master: it reaps every child");
}

}  // namespace quarn::process
