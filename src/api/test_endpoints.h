// The endpoints that keep a hosted file's tests in step with the engine and run them:
// POST /files/<file_record_id>/tests/refresh and POST /files/<file_record_id>/scripts/run.
//
// Each reads the file (name, engine id, an account of the file), the server that hosts it
// and the operation word from the request body; the record id, the file name and the
// server's host are checked before anything outside is asked. Then the file's
// ModuleManager is built (a server other than "localhost" is signed in to through its
// Admin API and must be running) and its work queued: the request is answered with the
// operation-accepted reply, or 400 {"error"} with nothing printed. `script_folder` and
// `scripts` are read by the work alone: when they are missing, the request is accepted
// and the work reports the failure in the activity log.
#pragma once

#include "api/role_services.h"
#include "http/router.h"

namespace quarn::api {

// Queues refresh_tests: the engine's tests made to match the scripts of `script_folder`.
http::Endpoint refresh_file_tests(const DevelopmentServices& services);

// Queues run_fm_scripts: each of `scripts` run in a test run of its own.
http::Endpoint run_file_scripts(const DevelopmentServices& services);

}  // namespace quarn::api
