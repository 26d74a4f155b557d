// The route group of the production role, mounted under "/quarn/api/v1/prod". Every
// route but ping is guarded by the API key.
#pragma once

#include <string_view>
#include <vector>

#include "api/role_services.h"
#include "http/router.h"

namespace quarn::api {

inline constexpr std::string_view kProductionPrefix = "/quarn/api/v1/prod";

// Needs settings.api_key. The endpoints borrow `services`: it outlives the routes.
std::vector<http::Route> production_routes(const ProductionServices& services);

}  // namespace quarn::api
