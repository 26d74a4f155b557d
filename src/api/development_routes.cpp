#include "api/development_routes.h"

#include "api/common_endpoints.h"

namespace quarn::api {

std::vector<http::Route> development_routes(const DevelopmentServices& services) {
  return {
      {"GET", "/ping", ping(), {}},
      {"GET", "/info", info(services.common.settings.info_file()), {}},
  };
}

}  // namespace quarn::api
