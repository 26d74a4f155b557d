// The route group of the development role, mounted under "/quarn/api/v1/dev". No route
// of this group is guarded.
#pragma once

#include <string_view>
#include <vector>

#include "core/settings.h"
#include "http/router.h"

namespace quarn::api {

inline constexpr std::string_view kDevelopmentPrefix = "/quarn/api/v1/dev";

std::vector<http::Route> development_routes(const Settings& settings);

}  // namespace quarn::api
