// The production role's endpoints for its hosted files, which development handlers call
// to open, close and read the status of a file on this server: /open_fmp12,
// /close_fmp12 and /check_file_status, each behind the API key, with a small JSON body
// naming the server's admin account and the file.
#pragma once

#include <vector>

#include "api/role_services.h"
#include "http/router.h"

namespace quarn::api {

// The endpoints borrow `services`.
std::vector<http::Route> hosted_file_routes(const ProductionServices& services,
                                            const http::Guard& authenticated);

}  // namespace quarn::api
