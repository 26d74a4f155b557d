// The HTTP server of a start: a master process binds the address once, then forks worker
// processes that accept connections on the shared socket, each serving requests on a
// few threads. The master only supervises: it replaces a worker that ends and, on SIGTERM
// or SIGINT, stops every worker and then itself.
//
// Call run_prefork_server from a process without threads: the workers are forks of it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "app/connection_stream.h"

namespace quarn::app {

struct PreforkOptions {
  std::string host = "127.0.0.1";
  int port = 45712;
  size_t workers = 4;
  // A connection holds its thread while its client sends a request: enough threads that
  // clients trickling their requests (each cut off by connection_times) leave others
  // served.
  size_t threads_per_worker = 32;
  ConnectionTimes connection_times;
  int listen_backlog = 511;
  // Idle keep-alive connections hold a request thread; let them go soon.
  std::chrono::seconds keep_alive_timeout{2};
  size_t keep_alive_max_count = 100;
  // How long stopping workers may finish their requests before they are killed.
  std::chrono::seconds stop_grace{10};
  // Run by each new worker before it serves, with the stop signals still blocked (so a
  // thread it starts never takes them). It must return at once: longer work belongs on
  // a thread of its own.
  std::function<void()> on_worker_start;
};

// Installs routes and handlers on the server each worker runs.
using ServerSetup = std::function<void(httplib::Server&)>;

// Binds, forks the workers and supervises them until SIGTERM or SIGINT. Returns the exit
// status for the process: 0 after a clean stop, 1 when the address cannot be bound
// (after printing why on `console`).
int run_prefork_server(const PreforkOptions& options, const ServerSetup& setup,
                       std::ostream& console);

}  // namespace quarn::app
