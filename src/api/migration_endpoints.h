// The migration endpoints of the production role, under /migration/<migration_id>/: each
// builds a MigrationWorker for the migration in the path, calls one step and sends its
// reply. Guards run in this order: the API key, the migration id (every step but create),
// the JSON content type (the steps that take the payload).
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/role_services.h"
#include "http/router.h"
#include "prod/migration_worker.h"

namespace quarn::api {

// The guard `needs_migration_id`: 400 {"error": "Migration has not been created"} unless
// the path's migration_id is a valid uuid whose folder exists.
http::Guard needs_migration_id(const Settings& settings, prod::MigrationFiles& files);

// A step that takes the migration payload, the request's JSON body.
using PayloadStep =
    std::function<prod::StepReply(prod::MigrationWorker&, const nlohmann::ordered_json& payload)>;

// The endpoint of such a step: a body that is not a JSON object is answered 400 with the
// JSON error body; otherwise the worker for the path's migration runs `step`.
http::Endpoint payload_step(const ProductionServices& services, PayloadStep step);

// A route under /migration/<migration_id>/{step} with the guards above; `takes_payload`
// adds the content-type guard.
http::Route migration_route(const ProductionServices& services, const http::Guard& authenticated,
                            std::string method, std::string_view step,
                            std::variant<http::Endpoint, http::StreamedEndpoint> endpoint,
                            bool takes_payload);

// create, upload, close_source, move_source, move_target, run, kill, rehearse, rehearsal,
// status and log. The
// endpoints borrow `services`.
std::vector<http::Route> migration_routes(const ProductionServices& services,
                                          const http::Guard& authenticated);

}  // namespace quarn::api
