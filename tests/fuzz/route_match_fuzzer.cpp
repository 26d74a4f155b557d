// Fuzz target: any method and path against both roles' route tables, through the checks
// that run before a request body is read. Nothing may crash, and every answer must be
// a JSON body.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "api/development_routes.h"
#include "api/production_routes.h"
#include "core/clock.h"
#include "http/curl_http_client.h"
#include "http/server_bindings.h"
#include "process/posix_command_runner.h"
#include "process/posix_process_starter.h"
#include "prod/system_migration_services.h"

namespace {

const quarn::http::Router& routes() {
  static const quarn::http::Router router = [] {
    // Route matching reaches none of these; they live as long as the routes.
    static quarn::Settings settings;
    settings.os = quarn::os_settings_for("Linux");
    settings.api_key = "fuzz-key";
    static quarn::http::CurlHttpClient http;
    static quarn::process::PosixCommandRunner runner;
    static quarn::SystemClock clock;
    static quarn::ops::OperationManager operations(1);
    static const quarn::services::Common common{settings, http, runner, clock,
                                                quarn::standard_output_printer()};
    static quarn::prod::SystemMigrationServices migrations(settings, runner, http, clock);
    // The endpoints keep references to what they are given: it must outlive the routes.
    static quarn::process::PosixProcessStarter starter;
    static const quarn::ops::OperationJournal journal("/nonexistent/operations");
    static const quarn::api::DevelopmentServices development{common, operations, journal, starter};
    static const quarn::api::ProductionServices production{common, operations,
                                                           migrations.services()};
    quarn::http::Router built;
    built.mount(quarn::api::kDevelopmentPrefix, quarn::api::development_routes(development));
    built.mount(quarn::api::kProductionPrefix, quarn::api::production_routes(production));
    return built;
  }();
  return router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kMethods[] = {"GET", "POST", "DELETE", "PUT", "HEAD", "PATCH", "X"};
  if (size == 0) return 0;
  httplib::Request request;
  request.method = kMethods[data[0] % 7];
  request.path.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (size > 1 && data[1] % 2) request.set_header("X-API-KEY", "fuzz-key");
  httplib::Response response;
  if (quarn::http::answer_before_body(routes(), request, response)) {
    const auto body = nlohmann::json::parse(response.body);  // throws (and fails) if not JSON
    if (!body.is_object()) __builtin_trap();
  }
  return 0;
}
