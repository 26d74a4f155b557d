// Assembling the service: the settings of the running system and role, the route group
// of the role, the log file. Runs once per start in the launcher's process, before any
// worker process or thread exists; every worker process serves a copy of the result.
#pragma once

#include <memory>
#include <optional>
#include <ostream>

#include "core/settings.h"
#include "process/command_runner.h"
#include "http/router.h"
#include "ops/operation_manager.h"

namespace quarn::app {

struct Service {
  Settings settings;
  std::shared_ptr<const http::Router> router;
  // The role's background operations (20 threads in the development role, 1 in the
  // production role), started on demand: none exists before the workers fork.
  std::shared_ptr<ops::OperationManager> operation_manager;
};

// Builds the service for the given operating-system settings: reads info.json in
// QUARN_HOME, mounts the role's routes and opens the log file.
// Throws quarn::Error with the text to report.
Service assemble_service(const OsSettings& os);

// The whole assembly on the running system. On failure prints
// "Quarn Server Error: {e}" on `console` and returns nothing.
std::optional<Service> init_service(process::CommandRunner& runner, std::ostream& console);

}  // namespace quarn::app
