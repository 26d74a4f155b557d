// The endpoints that add and delete a project of the catalog, each queued as a
// background operation of a ProjectManager and answered with the operation-accepted reply.
// A deletion names the project's files, whose links the work clears in the engine; their
// record ids are checked before anything is built.
#pragma once

#include <vector>

#include "api/role_services.h"
#include "http/router.h"

namespace quarn::api {

// POST "/projects" and DELETE "/projects/<project_id>".
std::vector<http::Route> project_routes(const DevelopmentServices& services);

}  // namespace quarn::api
