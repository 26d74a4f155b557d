// The background work of a server status request: the server's Admin API is signed in to
// (for the local server, by the name its certificate is made out to), its status read,
// and the outcome reported in the operation's activity log. No engine record changes.
#pragma once

#include "core/activity_log.h"
#include "fms/server_manager.h"

namespace quarn::dev {

// Writes REPORT "Server {url} is {status}". On failure writes ERROR
// "Error getting status of server {url}: {e}" and throws the error again. The Admin API
// session is always closed.
void report_server_status(fms::ServerManager& server, ActivityLog& activity);

}  // namespace quarn::dev
