// route-table: prints the route table of a handler role as the service assembles it, one
// "METHOD /path/<param>" line per route with the role's prefix, in the order the router
// holds them. The contract check compares these lines with the paths of the role's
// OpenAPI description (tests/contract/openapi_contract.py).
//
//   route-table dev|prod
//
// The service is built from settings alone: reading info.json and opening the log file
// are left out, and building the routes reaches nothing outside.
#include <iostream>
#include <string_view>

#include "app/service_assembly.h"
#include "core/settings.h"

namespace {

quarn::Settings role_settings(std::string_view role) {
  quarn::Settings settings;
  settings.os = quarn::os_settings_for("Linux");
  settings.handler_type = std::string(role);
  if (role == "dev") {
    settings.role = quarn::HandlerRole::kDevelopment;
  } else {
    settings.role = quarn::HandlerRole::kProduction;
    settings.api_key = "route-table";  // the guard needs a key; none is checked here
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view role = argc == 2 ? argv[1] : "";
  if (role != "dev" && role != "prod") {
    std::cerr << "usage: route-table dev|prod\n";
    return 2;
  }
  const quarn::app::Service service(role_settings(role));
  for (const quarn::http::Route& route : service.router->routes()) {
    std::cout << route.method << ' ' << route.pattern << '\n';
  }
  return 0;
}
