// The development endpoints that act on one hosted FileMaker file or one FileMaker
// Server: open or close a hosted file, remove one, and read a server's status. Each reads
// and checks its request, builds the server object (a remote server is signed in to and
// must be running) and the module object, and queues the work, answering at once with the
// operation id. Any refusal before that is a 400 and nothing outside is contacted for a
// request whose members or path are refused.
#pragma once

#include <vector>

#include "api/role_services.h"
#include "http/router.h"

namespace quarn::api {

// POST /files/<file_record_id>/status, DELETE /files/<file_record_id> and
// POST /servers/<server_record_id>/status. The endpoints borrow `services`.
std::vector<http::Route> file_routes(const DevelopmentServices& services);

}  // namespace quarn::api
