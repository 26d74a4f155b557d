// fms-sim: the FileMaker Server simulator, one program with several personalities chosen
// by the name it is called by (argv[0]'s last part): fmsadmin, FMDataMigration,
// FMDeveloperTool, exploder; or `fms-sim [--world DIR] <personality|serve|ctl> ...`.
#include <sys/stat.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "ctl.h"
#include "file_tools.h"
#include "fmsadmin_tool.h"
#include "http_server.h"
#include "server_link.h"

namespace {

constexpr const char* kUsage = R"(usage:
  fms-sim serve [--world DIR] --listen 127.0.0.1:PORT    the HTTP service (PORT 0: any free port)
  fms-sim ctl [--world DIR] CALL ...                     the control interface (fms-sim ctl help)
  fms-sim [--world DIR] fmsadmin|FMDataMigration|FMDeveloperTool|exploder ARGS...
The world is --world DIR, else $FMS_SIM_WORLD, else <FILEMAKER_HOME>/sim-world.
)";

int serve_command(const std::optional<std::string>& world_flag,
                  const std::vector<std::string>& arguments) {
  std::optional<std::string> world = world_flag;
  std::string listen = "127.0.0.1:0";
  // A flag without a value after it falls through to the usage text and exit status 2. When a flag
  // is repeated the last one wins, and a --world here replaces one given before the word serve.
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--world" && i + 1 < arguments.size()) {
      world = arguments[++i];
    } else if (arguments[i] == "--listen" && i + 1 < arguments.size()) {
      listen = arguments[++i];
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  quarn::sim::World sim_world(quarn::sim::locate_world(world));
  return quarn::sim::serve(sim_world, listen);
}

int run_personality(const std::string& name, const std::optional<std::string>& world,
                    const std::vector<std::string>& arguments) {
  if (name == "serve") return serve_command(world, arguments);
  if (name == "ctl") {
    std::vector<std::string> with_world = arguments;
    // The flag goes in front because ctl is handed arguments alone, with no separate parameter for
    // the world.
    if (world) with_world.insert(with_world.begin(), {"--world", *world});
    return quarn::sim::run_ctl(with_world, std::cout, std::cerr);
  }
  if (name == "exploder") return quarn::sim::run_exploder(arguments, std::cout, std::cerr);
  // Unknown names are turned away before a World is built, so a mistyped personality ends with the
  // usage text and status 2 without looking for a world.
  if (name != "fmsadmin" && name != "FMDataMigration" && name != "FMDeveloperTool") {
    std::cerr << kUsage;
    return 2;
  }
  quarn::sim::World sim_world(quarn::sim::locate_world(world));
  if (name == "fmsadmin") {
    // Handed to the tool as its way to the running service, for commands that the server carries
    // out. It holds sim_world by reference, so it must not outlive this call.
    const auto server = [&](const std::vector<std::string>& words, std::ostream& out) {
      return quarn::sim::fmsadmin_on_server(sim_world.folder(), words, out);
    };
    return quarn::sim::run_fmsadmin_tool(sim_world, arguments, std::cout, std::cin, server);
  }
  if (name == "FMDataMigration")
    return quarn::sim::run_data_migration(sim_world, arguments, std::cout, std::cerr);
  return quarn::sim::run_developer_tool(sim_world, arguments, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  // The world is shared by FileMaker Server's group (fmsadmin): whoever of its members
  // writes a file leaves it writable for the others.
  ::umask(002);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string name = argc > 0 ? argv[0] : "fms-sim";
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  // "/usr/bin/fmsadmin" becomes "fmsadmin".
  name = name.substr(name.find_last_of('/') + 1);
  std::optional<std::string> world;
  try {
    if (name == "fms-sim") {
      // Only the name fms-sim takes a leading --world; under a personality's own name it stays
      // among the arguments. `fms-sim --world /w fmsadmin list` leaves world "/w", name "fmsadmin"
      // and arguments {"list"}.
      if (arguments.size() >= 2 && arguments[0] == "--world") {
        world = arguments[1];
        arguments.erase(arguments.begin(), arguments.begin() + 2);
      }
      if (arguments.empty()) {
        std::cerr << kUsage;
        return 2;
      }
      // Replacing name also makes the error message below start with the personality that failed.
      name = arguments[0];
      arguments.erase(arguments.begin());
    }
    return run_personality(name, world, arguments);
  } catch (const std::exception& error) {
    std::cerr << name << ": " << error.what() << "\n";
    return 1;
  }
}
