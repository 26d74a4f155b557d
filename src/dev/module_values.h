// The field values of a module manager, of its server and of its commit as JSON objects,
// present fields only and in field order: what the console lines of a request show of
// the objects it built, and how the BEGIN and END lines of an operation describe them.
// Secrets are given as they are; every printer masks them (core/secret_mask.h).
#pragma once

#include <nlohmann/json.hpp>

#include "dev/module_manager.h"
#include "fms/server_manager.h"
#include "versioning/commit.h"

namespace quarn::dev {

nlohmann::ordered_json commit_values(const versioning::CommitFields& fields);
nlohmann::ordered_json server_values(const fms::ServerFields& fields);
nlohmann::ordered_json module_values(const ModuleFields& fields);

}  // namespace quarn::dev
