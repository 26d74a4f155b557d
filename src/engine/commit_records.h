// The engine's commit record (`ModuleCommit`): one record per new version of a module.
// Sent once with the token held now; run on the operation's thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/engine_manager.h"
#include "versioning/commit.h"

namespace quarn::engine {

// The engine record is made from a commit's fields; absent ones are sent as empty texts.
using versioning::CommitFields;

// The `fieldData` of the record: the 14 fields in the engine's order.
nlohmann::ordered_json commit_field_data(const nlohmann::ordered_json& module_id,
                                         const nlohmann::ordered_json& branch_id,
                                         const CommitFields& commit);

// Creates the commit record. Never raises for its own request: a rejection is noted in
// the handler's log, a transport failure also becomes an ERROR line. Returns why the
// engine holds no record ("{message} [{status}] [{code}]" or the transport's error), or
// nothing when it was created.
std::optional<std::string> create_commit_in_engine(const nlohmann::ordered_json& module_id,
                                                   const nlohmann::ordered_json& branch_id,
                                                   const CommitFields& commit,
                                                   EngineManager& engine);

}  // namespace quarn::engine
