// `fms-sim serve`: the simulated server's HTTP service on a loopback address (the host's
// nginx terminates TLS in front of it, as on a real server). Binds, writes the port to
// <world>/sim.port once listening, and serves until SIGINT/SIGTERM.
#pragma once

#include <functional>
#include <string>

#include "engine.h"
#include "world.h"

namespace quarn::sim {

// Told the service's port once it accepts connections (after sim.port is written).
using OnListening = std::function<void(int port)>;

// Runs the service on `listen` ("127.0.0.1:PORT"; PORT 0 picks a free port). Returns the
// exit status: 0 after a signal, 1 when it cannot bind.
int serve(World& world, const std::string& listen, const OnListening& on_listening = {});

// Asks https://{host}/fmi/admin/api/v2/databases with the Bearer token, verifying the
// peer against the system's trust store (/etc/ssl/certs/ca-certificates.crt).
RemoteFiles fetch_remote_files(const std::string& host, const std::string& token);

}  // namespace quarn::sim
