// How a module object and its server are shown to people: in the console line of a
// request and in the BEGIN and END lines of the work queued on it. Every field is shown,
// an absent one as null. The secrets are left in: whoever prints masks them by their
// field names (mask_secret_members).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "dev/module_manager.h"
#include "fms/server_manager.h"

namespace quarn::dev {

// The server's fields, in their order.
nlohmann::ordered_json server_description(const fms::ServerFields& server);

// The module's fields, in their order, with its server and commit as objects.
nlohmann::ordered_json module_description(const ModuleFields& module);

// "DEBUG: Module: {...}" with every secret masked and control characters escaped.
std::string module_console_line(const ModuleFields& module);

}  // namespace quarn::dev
