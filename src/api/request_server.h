// The FileMaker Server a development request names: its host and admin account, read from
// the members of one section of the body ({"server"}, {"dev", "server"}, or {} for members
// at the top level). The host is checked to be host[:port] only before it is placed into
// any URL, since the requests to it carry the admin password.
#pragma once

#include <string_view>

#include "api/request_body.h"
#include "api/role_services.h"
#include "fms/server_manager.h"

namespace quarn::api {

// `url`, `{account_member}` and `admin_password` of `section` (each required, texts), and
// `api_key` when present. Throws quarn::Error as RequestBody does, or the host check's
// refusal ("server.url must be a host name or address ...").
fms::ServerFields server_fields(const RequestBody& body, const MemberPath& section,
                                std::string_view account_member = "admin_username");

// The server object of a request. A remote server is signed in to here and must be
// running (ServerManager's errors pass through); the local one is reached, when its Admin
// API is asked later, by the name its certificate is made out to (settings engine_host).
fms::ServerManager request_server(const DevelopmentServices& services, fms::ServerFields fields);

}  // namespace quarn::api
