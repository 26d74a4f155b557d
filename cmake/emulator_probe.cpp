// Whether the emulator a cross build's tests run under can run threads and child
// processes: starts a thread, forks a child, and exits 0 once both have come back.
// scripts/package runs it before the unit tests, so that an emulator (or a mix of C
// libraries) in which these hang is named in seconds instead of a few tests timing out.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

int main() {
  bool thread_ran = false;
  std::thread thread([&thread_ran] { thread_ran = true; });
  thread.join();
  if (!thread_ran) {
    std::fputs("emulator_probe: the thread did not run\n", stderr);
    return 1;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("emulator_probe: fork");
    return 1;
  }
  if (child == 0) _exit(42);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 42) {
    std::fputs("emulator_probe: the child process did not exit as it should\n", stderr);
    return 1;
  }
  return 0;
}
