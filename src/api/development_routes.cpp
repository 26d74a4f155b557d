/*
 * Builds the development role's route table as one flat vector: first the routes written out here,
 * then the file, project, version and update groups. Each row written here holds a method, a path,
 * a handler and an empty guard list. The deployment handlers look up path values by the names in
 * angle brackets, so renaming such a placeholder means changing the matching params.at as well.
 */
#include "api/development_routes.h"

#include "api/common_endpoints.h"
#include "api/deployment_endpoint.h"
#include "api/file_endpoints.h"
#include "api/project_endpoints.h"
#include "api/test_endpoints.h"
#include "api/update_endpoints.h"
#include "api/version_endpoints.h"

namespace quarn::api {

namespace {

// Takes the group by value, so a temporary's routes can be moved into the table.
void add(std::vector<http::Route>& routes, std::vector<http::Route> group) {
  for (http::Route& route : group) routes.push_back(std::move(route));
}

}  // namespace

std::vector<http::Route> development_routes(const DevelopmentServices& services) {
  std::vector<http::Route> routes = {
      {"GET", "/ping", ping(), {}},
      {"GET", "/info", info(services.common.settings.info_file()), {}},
      {"POST", "/files/<file_record_id>/tests/refresh", refresh_file_tests(services), {}},
      {"POST", "/files/<file_record_id>/scripts/run", run_file_scripts(services), {}},
      {"POST",
       "/projects/<project_id>/deployments/<deployment_id>/update",
       deploy_module(services),
       {}},
      {"POST",
       "/projects/<project_id>/deployments/<deployment_id>/rehearse",
       rehearse_deployment(services),
       {}},
  };
  add(routes, file_routes(services));
  add(routes, project_routes(services));
  add(routes, version_routes(services));
  add(routes, update_routes({services.common, services.starter}, {}));
  return routes;
}

}  // namespace quarn::api
