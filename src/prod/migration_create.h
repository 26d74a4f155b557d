// The create step's work on disk: the migration folder made afresh (mode 0700) with the
// checked payload as its state file — unless the folder still holds the production file's
// only copy, or something is still working on the migration.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "prod/migration_folder.h"

namespace quarn::prod {

// Checks `payload` (payload_checks.h), then makes the folder (one level: the migrations
// folder must exist) or empties an existing one, keeping only its lock files, and writes
// payload_to_store(payload) as the state file. Holds the active lock throughout and the
// state lock while it replaces the folder's content.
//
// Throws quarn::Error, touching nothing, when the payload is refused (also when its
// production folder lies inside QUARN_HOME: refuse_production_folder_inside); when the active lock
// is held ("Migration {id} is still in progress and cannot be created again."); or when a
// file in the folder may be the only copy of a production version ("Migration {id} holds
// the only copy of the production file ({file}); it cannot be created again until that
// file is back in place."): a source copy, unless the folder's records say the migration
// finished with its migrated file put in place after that copy was taken out; and any
// copy the privileged helper left under its temporary name.
// `file_type` is the FILE_TYPE setting.
void create_migration_folder(const MigrationFolder& folder, const nlohmann::ordered_json& payload,
                             std::string_view file_type);

// The first file in `folder` that may be the only copy of a production version (what a
// create again refuses for, above), or nothing when the folder holds none. Call it under
// the folder's state lock. Throws std::filesystem::filesystem_error when the folder cannot
// be read.
std::optional<std::filesystem::path> only_copy_in(const MigrationFolder& folder,
                                                  std::string_view file_type);

}  // namespace quarn::prod
