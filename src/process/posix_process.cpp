#include "process/posix_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>
#include <utility>

#include "process/open_descriptors.h"

// glibc 2.34 and later close descriptors in the child by a file action of their own.
#if defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 34)
#define QUARN_CLOSEFROM_IN_CHILD 1
#endif
#endif
#ifndef QUARN_CLOSEFROM_IN_CHILD
#define QUARN_CLOSEFROM_IN_CHILD 0
#endif

namespace quarn::process {
namespace {

using std::chrono::steady_clock;

// How often wait_until looks again at a child that has closed its output but still runs.
constexpr auto kReapPollInterval = std::chrono::milliseconds(10);
constexpr size_t kReadChunkSize = size_t{64} * 1024;

[[noreturn]] void throw_errno(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// A daemon may run with its standard descriptors closed; a pipe end landing on 0, 1 or 2
// would then be overwritten by the child's own redirections.
UniqueFd above_standard_fds(int fd) {
  if (fd > STDERR_FILENO) return UniqueFd(fd);
  UniqueFd original(fd);
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) throw_errno(errno, "fcntl");
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Close-on-exec from the start, so a child started by another thread at the same moment
// cannot inherit a write end and hold our end-of-file back.
Pipe make_cloexec_pipe() {
  int fds[2];
#ifdef __linux__
  if (pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "pipe2");
#else
  if (pipe(fds) != 0) throw_errno(errno, "pipe");
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  return {above_standard_fds(read_end.release()), above_standard_fds(write_end.release())};
}

// The service blocks signals in its threads and ignores SIGPIPE; a child must not inherit
// that, or a pipeline it runs would not stop when its reader goes away.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(ChildGrouping grouping) {
    check(posix_spawnattr_init(&attributes_));
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    sigset_t all_signals;
    sigfillset(&all_signals);
    check(posix_spawnattr_setsigmask(&attributes_, &empty_mask));
    check(posix_spawnattr_setsigdefault(&attributes_, &all_signals));
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;  // macOS: only what the file actions name stays open
#endif
    if (grouping == ChildGrouping::kNewSession) {
      flags |= POSIX_SPAWN_SETSID;
    } else {
      flags |= POSIX_SPAWN_SETPGROUP;  // group id 0: the child leads a group of its own
      check(posix_spawnattr_setpgroup(&attributes_, 0));
    }
    check(posix_spawnattr_setflags(&attributes_, flags));
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  static void check(int error) {
    if (error != 0) throw_errno(error, "posix_spawnattr");
  }
  posix_spawnattr_t attributes_;
};

// What the child does to its descriptors and folder between fork and exec.
class SpawnFileActions {
 public:
  SpawnFileActions() { check(posix_spawn_file_actions_init(&actions_)); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  void open(int fd, const char* path, int flags) {
    check(posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0));
  }
  void duplicate(int fd, int target_fd) {
    check(posix_spawn_file_actions_adddup2(&actions_, fd, target_fd));
  }
  void change_directory(const std::filesystem::path& folder) {
    check(posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str()));
  }
  // Descriptors of ours that are not close-on-exec (opened by a library, say) stay ours.
  // glibc closes them all in the child (close_range); macOS closes every descriptor no
  // file action names (POSIX_SPAWN_CLOEXEC_DEFAULT, SpawnAttributes); elsewhere each
  // inheritable one is closed by a file action of its own.
  void close_all_from(int lowest_fd) {
#if QUARN_CLOSEFROM_IN_CHILD
    check(posix_spawn_file_actions_addclosefrom_np(&actions_, lowest_fd));
#elif !defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
    for (const int fd : inheritable_descriptors(lowest_fd)) {
      check(posix_spawn_file_actions_addclose(&actions_, fd));
    }
#else
    (void)lowest_fd;
#endif
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  static void check(int error) {
    if (error != 0) throw_errno(error, "posix_spawn_file_actions");
  }
  posix_spawn_file_actions_t actions_;
};

// The strings as the null-terminated pointer array that exec expects; it points into
// `strings`, which must outlive it.
std::vector<char*> c_string_array(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

pid_t spawn(const SpawnRequest& request, const SpawnFileActions& actions,
            const SpawnAttributes& attributes) {
  const std::vector<char*> argv = c_string_array(request.arguments);
  const std::vector<char*> envp = c_string_array(request.environment);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, request.program.c_str(), actions.get(), attributes.get(),
                                argv.data(), envp.data());
  if (error != 0) throw_errno(error, "posix_spawn");
  return pid;
}

int exit_status_from_wait(int status) {
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

bool deadline_passed(Deadline deadline) { return deadline && steady_clock::now() >= *deadline; }

// The poll(2) time-out for the time left, rounded up so that poll does not wake just
// before the deadline; -1 waits without limit.
int poll_timeout_ms(Deadline deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// One read from a pipe that poll reported ready; closes it at end of file.
void read_ready_pipe(const pollfd& polled, UniqueFd& pipe, std::string& sink) {
  if (!pipe.is_open() || polled.revents == 0) return;
  std::array<char, kReadChunkSize> buffer;
  const ssize_t count = read(pipe.get(), buffer.data(), buffer.size());
  if (count > 0) {
    sink.append(buffer.data(), static_cast<size_t>(count));
  } else if (count == 0) {
    pipe.reset();
  } else if (errno != EINTR && errno != EAGAIN) {
    throw_errno(errno, "read");
  }
}

}  // namespace

Deadline deadline_after(std::optional<std::chrono::milliseconds> timeout) {
  if (!timeout) return std::nullopt;
  return steady_clock::now() + *timeout;
}

ChildProcess ChildProcess::start(const SpawnRequest& request) {
  SpawnAttributes attributes(request.grouping);
  SpawnFileActions actions;
  if (request.cwd) actions.change_directory(*request.cwd);
  actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
  Pipe standard_output;
  Pipe standard_error;
  if (request.output == ChildOutput::kCapture) {
    standard_output = make_cloexec_pipe();
    standard_error = make_cloexec_pipe();
    actions.duplicate(standard_output.write_end.get(), STDOUT_FILENO);
    actions.duplicate(standard_error.write_end.get(), STDERR_FILENO);
  } else if (request.output == ChildOutput::kAppendToFile) {
    actions.duplicate(request.output_fd, STDOUT_FILENO);
    actions.duplicate(request.output_fd, STDERR_FILENO);
  } else {
    actions.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
    actions.duplicate(STDOUT_FILENO, STDERR_FILENO);
  }
  actions.close_all_from(STDERR_FILENO + 1);
  const pid_t pid = spawn(request, actions, attributes);
  // Our write ends close when `standard_output` and `standard_error` go out of scope:
  // from then on only the child holds them, and their end of file means it is done.
  return ChildProcess(pid, std::move(standard_output.read_end), std::move(standard_error.read_end));
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd standard_output, UniqueFd standard_error)
    : pid_(pid),
      standard_output_(std::move(standard_output)),
      standard_error_(std::move(standard_error)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exit_status_(other.exit_status_),
      standard_output_(std::move(other.standard_output_)),
      standard_error_(std::move(other.standard_error_)) {}

ChildProcess::~ChildProcess() {
  try {
    kill_group_and_reap();
  } catch (...) {
    // Nothing more can be done for a child that cannot be reaped.
  }
}

bool ChildProcess::read_output_until(Deadline deadline, CapturedOutput& output) {
  while (standard_output_.is_open() || standard_error_.is_open()) {
    if (deadline_passed(deadline)) return false;
    // poll(2) skips entries whose descriptor is negative, that is, a pipe already closed.
    std::array<pollfd, 2> polled = {pollfd{standard_output_.get(), POLLIN, 0},
                                    pollfd{standard_error_.get(), POLLIN, 0}};
    const int ready = poll(polled.data(), polled.size(), poll_timeout_ms(deadline));
    if (ready < 0 && errno != EINTR) throw_errno(errno, "poll");
    if (ready <= 0) continue;
    read_ready_pipe(polled[0], standard_output_, output.standard_output);
    read_ready_pipe(polled[1], standard_error_, output.standard_error);
  }
  return true;
}

std::optional<int> ChildProcess::wait_until(Deadline deadline) {
  if (exit_status_) return exit_status_;
  if (!deadline) return reap_blocking();
  while (true) {
    if (const std::optional<int> status = try_reap()) return status;
    const auto now = steady_clock::now();
    if (now >= *deadline) return std::nullopt;
    std::this_thread::sleep_for(
        std::min<steady_clock::duration>(kReapPollInterval, *deadline - now));
  }
}

void ChildProcess::signal_group(int signal) {
  if (pid_ < 0) return;
  // The group id is the child's pid, which cannot be reused before we reap it.
  kill(-pid_, signal);
  kill(pid_, signal);
}

void ChildProcess::kill_group_and_reap() {
  standard_output_.reset();
  standard_error_.reset();
  if (pid_ < 0) return;
  signal_group(SIGKILL);
  reap_blocking();
}

std::optional<int> ChildProcess::try_reap() {
  int status = 0;
  const pid_t reaped = waitpid(pid_, &status, WNOHANG);
  if (reaped == 0 || (reaped < 0 && errno == EINTR)) return std::nullopt;
  pid_ = -1;
  if (reaped < 0) throw_errno(errno, "waitpid");  // someone else reaped it
  exit_status_ = exit_status_from_wait(status);
  return exit_status_;
}

int ChildProcess::reap_blocking() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      pid_ = -1;  // someone else reaped it; there is nothing left to wait for
      throw_errno(errno, "waitpid");
    }
  }
  pid_ = -1;
  exit_status_ = exit_status_from_wait(status);
  return *exit_status_;
}

UniqueFd open_output_file(const std::filesystem::path& file) {
  constexpr mode_t kCreatedMode = 0640;
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kCreatedMode);
  if (fd < 0) throw_errno(errno, "open");
  return above_standard_fds(fd);
}

std::filesystem::path find_executable(std::string_view name, std::string_view search_path) {
  int error = ENOENT;
  size_t begin = 0;
  while (begin <= search_path.size()) {
    const size_t end = std::min(search_path.find(':', begin), search_path.size());
    const std::string_view folder = search_path.substr(begin, end - begin);
    begin = end + 1;
    if (folder.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    struct stat info;
    if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    error = EACCES;
  }
  throw_errno(error, "find_executable");
}

std::string errno_text(int error) { return std::generic_category().message(error); }

}  // namespace quarn::process
