// The route group of the development role, mounted under "/quarn/api/v1/dev". No route
// of this group is guarded.
#pragma once

#include <string_view>
#include <vector>

#include "api/role_services.h"
#include "http/router.h"

namespace quarn::api {

inline constexpr std::string_view kDevelopmentPrefix = "/quarn/api/v1/dev";

// The endpoints borrow `services`: it outlives the routes.
std::vector<http::Route> development_routes(const DevelopmentServices& services);

}  // namespace quarn::api
