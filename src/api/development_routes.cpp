#include "api/development_routes.h"

#include "api/common_endpoints.h"
#include "api/test_endpoints.h"

namespace quarn::api {

std::vector<http::Route> development_routes(const DevelopmentServices& services) {
  return {
      {"GET", "/ping", ping(), {}},
      {"GET", "/info", info(services.common.settings.info_file()), {}},
      {"POST", "/files/<file_record_id>/tests/refresh", refresh_file_tests(services), {}},
      {"POST", "/files/<file_record_id>/scripts/run", run_file_scripts(services), {}},
  };
}

}  // namespace quarn::api
