// Looking at real processes from integration tests through /proc: whether one runs, is
// reaped, which members of a process group are left, how many descriptors we hold, and a
// bounded poll for what real processes take real time to do.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quarn::testing {

// Polls until `condition` holds, for at most `limit`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

inline size_t open_fd_count() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

struct ProcessStat {
  char state = '?';
  pid_t group = 0;
  pid_t session = 0;
};

// A process as /proc shows it; none once it is gone (reaped).
inline std::optional<ProcessStat> process_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  std::istringstream fields(text.substr(text.rfind(')') + 2));  // after "pid (name) "
  ProcessStat stat;
  pid_t parent = 0;
  fields >> stat.state >> parent >> stat.group >> stat.session;
  return stat;
}

// A killed process whose parent is not us may stay a zombie until that parent reaps it;
// it runs no more, which is what counts here.
inline bool is_running(pid_t pid) {
  const std::optional<ProcessStat> stat = process_stat(pid);
  return stat && stat->state != 'Z';
}

inline std::vector<pid_t> running_members_of_group(pid_t group) {
  std::vector<pid_t> members;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const std::optional<ProcessStat> stat = process_stat(pid);
    if (stat && stat->group == group && stat->state != 'Z') members.push_back(pid);
  }
  return members;
}

inline bool is_reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace quarn::testing
