// How the BEGIN and END lines of an operation name the work of a ModuleManager: the
// operation function, the class and the manager's fields that are set (its server's and
// commit's nested), so that the activity log shows which file, server and account the
// work ran with. Passwords, keys and tokens are masked when the description is written.
#pragma once

#include <string>

#include "dev/module_manager.h"
#include "ops/work_description.h"

namespace quarn::api {

// {"refresh_tests", "ModuleManager", {"operation": ..., "server": {...}, "file_name": ...}}
// with absent fields left out, in the manager's field order.
ops::WorkDescription module_work(const dev::ModuleManager& module, std::string function);

}  // namespace quarn::api
