// `fms-sim ctl`: a small command line over the control interface (/sim/...) of a running
// service, found through <world>/sim.port or --url; --direct applies the call to the world
// in this process instead (no service needed). Prints the JSON reply; exit 0 on status 200.
#pragma once

#include <iostream>
#include <string>
#include <vector>

namespace quarn::sim {

int run_ctl(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace quarn::sim
