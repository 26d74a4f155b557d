// The endpoints that keep a module's versions: branch a module, commit it and release a
// stored version over a hosted file (each queued as a background operation and answered
// with the operation-accepted reply), and delete a stored version file (in the request).
//
// Every member is read and every name that becomes part of a file name, every folder and
// the server's address is checked before any step runs: a refusal contacts no server,
// opens no engine session and touches no file.
#pragma once

#include <vector>

#include "api/role_services.h"
#include "http/router.h"

namespace quarn::api {

// The branch, commit, version-file delete and release routes under
// "/projects/<project_id>/branches/<branch_name>/modules".
std::vector<http::Route> version_routes(const DevelopmentServices& services);

}  // namespace quarn::api
