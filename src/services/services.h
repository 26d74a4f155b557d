// The outside world as every piece of the handler's work reaches it: the settings, the
// HTTP client, the command runner, the clock and the console. The service assembly
// (app/service_assembly.h) builds the real ones once and lends them to the route groups,
// which pass them on to the development and operation code; tests lend fakes.
//
// Holds references only (and a printer): what it refers to outlives every holder. All of
// it may be used from every request and pool thread at once.
#pragma once

#include "core/clock.h"
#include "core/console.h"
#include "core/settings.h"
#include "http/http_client.h"
#include "process/command_runner.h"

namespace quarn::services {

// What both roles' work borrows from the service it belongs to.
struct Common {
  const Settings& settings;  // read-only after assembly
  http::HttpClient& http;
  process::CommandRunner& runner;
  Clock& clock;
  ConsolePrinter print;  // standard output in the service
};

}  // namespace quarn::services
