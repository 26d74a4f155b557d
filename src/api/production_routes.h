// The route group of the production role, mounted under "/quarn/api/v1/prod". Every
// route but ping is guarded by the API key.
#pragma once

#include <string_view>
#include <vector>

#include "core/settings.h"
#include "http/router.h"

namespace quarn::api {

inline constexpr std::string_view kProductionPrefix = "/quarn/api/v1/prod";

// Needs settings.api_key.
std::vector<http::Route> production_routes(const Settings& settings);

}  // namespace quarn::api
