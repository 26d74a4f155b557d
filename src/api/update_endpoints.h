// The self-update endpoints of both roles: POST /update starts an update with the
// FileMaker Server administrator's credentials, GET /update/<update_id>/status reports
// its progress. The production role puts both behind its API key.
#pragma once

#include <vector>

#include "http/router.h"
#include "update/start_update.h"

namespace quarn::api {

// The endpoints keep a copy of `services` (references to what outlives the routes); each
// route runs `guards` first.
std::vector<http::Route> update_routes(const update::UpdateServices& services,
                                       const std::vector<http::Guard>& guards);

}  // namespace quarn::api
