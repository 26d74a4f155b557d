// Forked children and the pipes that keep them in step with the test, so that tests of
// cross-process behaviour wait for events instead of sleeping.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "core/unique_fd.h"

namespace quarn::testing {

// A pipe whose ends are close-on-exec and close themselves.
struct Pipe {
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read_end = UniqueFd(ends[0]);
    write_end = UniqueFd(ends[1]);
  }

  void send(const std::string& text) const {
    if (::write(write_end.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("writing to the pipe failed");
    }
  }

  // One byte from the pipe, or '\0' once every writer has closed its end.
  char receive() const {
    char byte = '\0';
    while (::read(read_end.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    return byte;
  }

  // Everything written until every writer has closed its end.
  std::string receive_all() const {
    std::string text;
    for (char byte = receive(); byte != '\0'; byte = receive()) text += byte;
    return text;
  }

  UniqueFd read_end;
  UniqueFd write_end;
};

// Runs `work` in a forked child, which leaves with its result (1 when it throws) and
// without running the test program's exit handlers.
inline pid_t start_child(const std::function<int()>& work) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid > 0) return pid;
  int status = 1;
  try {
    status = work();
  } catch (...) {
  }
  ::_exit(status);
}

// The exit status of the child `pid` once it has ended; -1 when it did not exit normally.
inline int wait_for_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quarn::testing
