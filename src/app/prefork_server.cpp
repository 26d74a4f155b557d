#include "app/prefork_server.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/error_text.h"
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include "app/blocking_task_queue.h"
#include "app/worker_supervisor.h"
#include "core/clock.h"
#include "core/logging.h"
#include "process/reaping_master.h"

namespace quarn::app {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a closing connection still takes in what its client sends (close_lingering).
constexpr std::chrono::milliseconds kLingerLimit{2'000};

// The library's server with access to its listening socket: the backlog baked into the
// library is too short, and a stopping worker must leave its accept loop without
// shutting the socket down for its siblings. Its connections are served through a
// ConnectionStream, which bounds the time a request's headers may take.
class ListeningServer final : public httplib::Server {
 public:
  explicit ListeningServer(const PreforkOptions& options) : options_(options) {}

  bool set_backlog(int backlog) { return ::listen(svr_sock_, backlog) == 0; }

  // Async-signal-safe. The loop ends at its next turn; the listening descriptor of this
  // process is replaced by a socket that refuses accept, which ends a turn that had not
  // reached accept yet, and the signal itself interrupts an accept in progress.
  void leave_accept_loop(int refusing_socket) {
    const int listener = svr_sock_.exchange(INVALID_SOCKET);
    if (listener != INVALID_SOCKET) ::dup2(refusing_socket, listener);
  }

 private:
  // The library's keep-alive loop, with the stream of our own: a request at a time while
  // the worker accepts, the client sends the next one in time and the count allows.
  bool process_and_close_socket(socket_t socket) override {
    ConnectionStream stream(socket, options_.connection_times, clock_);
    bool served = false;
    for (size_t left = options_.keep_alive_max_count; left > 0 && next_request(stream); --left) {
      stream.start_request();
      bool closed = false;
      served = process_request(stream, left == 1, closed, nullptr);
      if (!served || closed) break;
    }
    close_lingering(socket, kLingerLimit);
    return served;
  }

  // Waits for the client's next request in short turns, so that a stopping worker lets
  // an idle connection go at once.
  bool next_request(ConnectionStream& stream) const {
    constexpr std::chrono::milliseconds kTurn{100};
    const auto deadline = SteadyClock::now() + options_.keep_alive_timeout;
    while (svr_sock_ != INVALID_SOCKET) {
      if (stream.wait_for_request(kTurn)) return true;
      if (SteadyClock::now() >= deadline) return false;
    }
    return false;
  }

  const PreforkOptions& options_;
  SystemClock clock_;
};

ListeningServer* g_worker_server = nullptr;
int g_refusing_socket = -1;

void on_worker_stop_signal(int) { g_worker_server->leave_accept_loop(g_refusing_socket); }

sigset_t master_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGCHLD);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

[[noreturn]] void run_worker(ListeningServer& server, const PreforkOptions& options, pid_t master) {
#ifdef __linux__
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the master
#endif
  if (::getppid() != master) ::_exit(0);
  g_worker_server = &server;
  g_refusing_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

  struct sigaction stop {};
  stop.sa_handler = on_worker_stop_signal;  // no SA_RESTART: accept must be interrupted
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGINT, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGCHLD, SIG_DFL);

  const size_t threads = options.threads_per_worker;
  server.new_task_queue = [threads] { return new BlockingTaskQueue(threads); };
  if (options.on_worker_start) options.on_worker_start();
  const sigset_t signals = master_signals();
  ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  server.listen_after_bind();
  ::_exit(0);
}

std::string describe_exit(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

// The master's loop: start workers, wait for signals, replace or stop.
class Master {
 public:
  Master(ListeningServer& server, const PreforkOptions& options)
      : server_(server), options_(options), supervisor_(options.workers) {}

  void run() {
    const sigset_t signals = master_signals();
    while (!(supervisor_.stopping() && supervisor_.all_exited())) {
      start_missing_workers();
      siginfo_t info{};
      const int signal = wait_for_signal(signals, info);
      if (signal == SIGCHLD) reap_workers();
      if (signal == SIGTERM || signal == SIGINT) begin_stop();
      if (signal < 0 && supervisor_.stopping()) kill_remaining_workers();
    }
  }

 private:
  void start_missing_workers() {
    for (const size_t slot : supervisor_.slots_to_start(SteadyClock::now())) {
      const pid_t pid = ::fork();
      if (pid == 0) run_worker(server_, options_, master_pid_);
      if (pid < 0) {
        log()->error("Cannot start a worker: {}", error_text(errno));
        continue;
      }
      supervisor_.started(slot, pid);
      log()->info("Started worker {}", pid);
    }
  }

  // The next signal, or -1 when the wait ran out (a delayed start or the stop grace).
  int wait_for_signal(const sigset_t& signals, siginfo_t& info) {
    std::optional<std::chrono::milliseconds> wait;
    if (supervisor_.stopping()) {
      wait = std::chrono::ceil<std::chrono::milliseconds>(stop_deadline_ - SteadyClock::now());
      if (wait->count() < 0) wait = std::chrono::milliseconds::zero();
    } else {
      wait = supervisor_.next_start_in(SteadyClock::now());
      if (wait && wait->count() == 0) wait = std::chrono::milliseconds(1);
    }
    if (!wait) return ::sigwaitinfo(&signals, &info);
    const timespec limit{static_cast<time_t>(wait->count() / 1000),
                         static_cast<long>(wait->count() % 1000) * 1'000'000};
    return ::sigtimedwait(&signals, &info, &limit);
  }

  void reap_workers() {
    int status = 0;
    for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) {
      supervisor_.exited(pid, SteadyClock::now());
      if (!supervisor_.stopping()) {
        log()->warn("Worker {} {}; starting a new one", pid, describe_exit(status));
      }
    }
  }

  void begin_stop() {
    if (supervisor_.stopping()) return;
    log()->info("Stopping the workers");
    stop_deadline_ = SteadyClock::now() + options_.stop_grace;
    for (const pid_t pid : supervisor_.stop()) ::kill(pid, SIGTERM);
  }

  void kill_remaining_workers() {
    if (SteadyClock::now() < stop_deadline_) return;
    for (const pid_t pid : supervisor_.stop()) {
      log()->warn("Worker {} did not stop in time; killing it", pid);
      ::kill(pid, SIGKILL);
    }
    stop_deadline_ = SteadyClock::now() + std::chrono::seconds(1);
  }

  static std::shared_ptr<spdlog::logger> log() { return logging::component(logging::kHttpError); }

  ListeningServer& server_;
  const PreforkOptions& options_;
  WorkerSupervisor supervisor_;
  const pid_t master_pid_ = ::getpid();
  SteadyClock::time_point stop_deadline_{};
};

void apply_options(ListeningServer& server) {
  server.set_tcp_nodelay(true);  // else small replies wait for delayed ACKs
}

}  // namespace

int run_prefork_server(const PreforkOptions& options, const ServerSetup& setup,
                       std::ostream& console) {
  // Blocked before the first fork so that no signal is lost; workers unblock their own.
  const sigset_t signals = master_signals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  ListeningServer server(options);
  apply_options(server);
  setup(server);
  if (!server.bind_to_port(options.host, options.port) ||
      !server.set_backlog(options.listen_backlog)) {
    console << "ERROR: Cannot listen on " << options.host << ":" << options.port << ": "
            << error_text(errno) << std::endl;
    return 1;
  }
  // From here on this process reaps every child: no program may run in it.
  const process::ReapingMasterScope reaping_master;
  Master(server, options).run();
  logging::component(logging::kHttpError)->info("Server stopped");
  return 0;
}

}  // namespace quarn::app
