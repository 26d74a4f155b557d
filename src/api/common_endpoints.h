// Endpoints that both roles serve: ping and info.
#pragma once

#include <filesystem>

#include "http/router.h"

namespace quarn::api {

// GET /ping: 200 {"message": "pong"}.
http::Endpoint ping();

// GET /info: the configuration file, read anew at each call, with every secret member
// masked; 400 {"error": ...} when it cannot be read or is not JSON.
http::Endpoint info(std::filesystem::path info_file);

}  // namespace quarn::api
