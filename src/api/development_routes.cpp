#include "api/development_routes.h"

#include "api/common_endpoints.h"
#include "api/file_endpoints.h"

namespace quarn::api {

std::vector<http::Route> development_routes(const DevelopmentServices& services) {
  std::vector<http::Route> routes = {
      {"GET", "/ping", ping(), {}},
      {"GET", "/info", info(services.common.settings.info_file()), {}},
  };
  const auto add = [&routes](std::vector<http::Route> group) {
    for (auto& route : group) routes.push_back(std::move(route));
  };
  add(file_routes(services));
  return routes;
}

}  // namespace quarn::api
