/*
 * Sends a signal with kill(2), reading errno only on failure.
 */
#include "process/signals.h"

#include <cerrno>
#include <csignal>

namespace quarn::process {

int send_signal(pid_t pid, int signal) { return ::kill(pid, signal) == 0 ? 0 : errno; }

}  // namespace quarn::process
