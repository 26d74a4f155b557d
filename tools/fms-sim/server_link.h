// How the simulator's command-line tools reach its running service (`fms-sim serve`, the
// simulated server process): the address from <world>/sim.port, and the fmsadmin commands
// that the server itself carries out.
#pragma once

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace quarn::sim {

// "http://127.0.0.1:<port>" of the service of the world in `world_folder`. Throws
// quarn::Error when the world has no sim.port (no service runs).
std::string service_url(const std::filesystem::path& world_folder);

// Has the service run one fmsadmin command line, as fmsadmin asks FileMaker Server: prints
// the service's output to `out` and returns its exit status. A service that does not
// answer is a server that does not run: "Error: 10502 (Host unreachable)".
int fmsadmin_on_server(const std::filesystem::path& world_folder,
                       const std::vector<std::string>& arguments, std::ostream& out);

}  // namespace quarn::sim
