// Edits a migration's state file as a document, for tests that set up what the handler
// itself never writes there: another payload, a damaged member.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "prod/state_file.h"

namespace quarn::testing {

inline void edit_state_document(const prod::MigrationFolder& folder,
                                const std::function<void(nlohmann::ordered_json&)>& edit) {
  nlohmann::ordered_json document = prod::read_info_from_migration_json(folder);
  edit(document);
  prod::StateStore(folder).create(document);
}

}  // namespace quarn::testing
