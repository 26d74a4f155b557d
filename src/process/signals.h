// Signals to other processes by pid: how the launcher ends handler processes left over
// from an earlier start. Tests pass a function that records instead.
#pragma once

#include <sys/types.h>

#include <functional>

namespace quarn::process {

// Sends `signal` to `pid`; returns 0 or an errno value.
using SignalSender = std::function<int(pid_t pid, int signal)>;

// The real sender: kill(2). Safe to call from any thread.
int send_signal(pid_t pid, int signal);

}  // namespace quarn::process
