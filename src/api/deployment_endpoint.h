// The endpoint that deploys a module's new version to a production server by data
// migration: POST /projects/<project_id>/deployments/<deployment_id>/update with the
// migration payload as its body.
//
// In the request it prints the attempt and the body (every password, key and the API key
// masked), checks the names and hosts the work will place into file names and URLs (the
// development file's name, the migration id, both servers' hosts), signs in to the
// development server when it is remote, builds the development file's ModuleManager and
// queues `deploy_and_update`. A failure on the way is printed ("DEBUG: Error: {e}") and
// answered 400 {"error"}. The members only the work reads (`prod`, `migration`) may be
// missing: the work then reports the failure in the activity log.
#pragma once

#include "api/role_services.h"
#include "http/router.h"

namespace quarn::api {

http::Endpoint deploy_module(const DevelopmentServices& services);

// POST /projects/<project_id>/deployments/<deployment_id>/rehearse, with the same body:
// the same checks, then `rehearse_deployment` queued (an accepted operation).
http::Endpoint rehearse_deployment(const DevelopmentServices& services);

}  // namespace quarn::api
