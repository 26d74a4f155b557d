/*
 * Builds the production role's whole route table in one call: ping stands open, info carries the
 * API-key guard, and the same guard is handed to the migration, hosted-file and update groups,
 * whose routes are appended behind them.
 */
#include "api/production_routes.h"

#include "api/common_endpoints.h"
#include "api/hosted_file_endpoints.h"
#include "api/migration_endpoints.h"
#include "api/update_endpoints.h"
#include "http/api_key_guard.h"

namespace quarn::api {

std::vector<http::Route> production_routes(const ProductionServices& services) {
  const Settings& settings = services.common.settings;
  const http::Guard authenticated = http::authenticated(settings.api_key.value());
  std::vector<http::Route> routes = {
      {"GET", "/ping", ping(), {}},
      {"GET", "/info", info(settings.info_file()), {authenticated}},
  };
  // Takes the group by value, so its routes can be moved into the table.
  const auto add = [&routes](std::vector<http::Route> group) {
    for (auto& route : group) routes.push_back(std::move(route));
  };
  add(migration_routes(services, authenticated));
  add(hosted_file_routes(services, authenticated));
  add(update_routes({services.common, services.migrations.starter}, {authenticated}));
  return routes;
}

}  // namespace quarn::api
