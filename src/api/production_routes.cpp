#include "api/production_routes.h"

#include "api/common_endpoints.h"
#include "http/api_key_guard.h"

namespace quarn::api {

std::vector<http::Route> production_routes(const ProductionServices& services) {
  const Settings& settings = services.common.settings;
  const http::Guard authenticated = http::authenticated(settings.api_key.value());
  return {
      {"GET", "/ping", ping(), {}},
      {"GET", "/info", info(settings.info_file()), {authenticated}},
  };
}

}  // namespace quarn::api
