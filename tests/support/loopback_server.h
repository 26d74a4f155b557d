// An HTTP server on a free loopback port for integration tests: configure `server()`,
// call start(), and it serves on its own thread until the object is destroyed.
#pragma once

#include <httplib.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace quarn::testing {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() { stop(); }

  // Stops serving and waits until the serving threads have ended, so that a kept-alive
  // connection is closed too: after it the server is gone, as a host that went away.
  void stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }

  httplib::Server& server() { return server_; }

  // Binds 127.0.0.1 on a free port and serves; returns the port. Throws when it cannot bind.
  // Returns once the server runs: stopping a server that has not begun yet does nothing,
  // and it would then serve on and never be joined.
  int start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("LoopbackServer: cannot bind");
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      ended_ = true;
    });
    while (!server_.is_running() && !ended_) std::this_thread::yield();
    return port_;
  }

  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::atomic<bool> ended_ = false;
  int port_ = 0;
};

}  // namespace quarn::testing
