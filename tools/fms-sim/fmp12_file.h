// A simulated FileMaker file (.fmp12) on disk: a JSON document carrying what the tools and
// APIs need to know about a real file: its design (tables, layouts, value lists, the script
// catalogue with each script's result), its accounts with their extended privileges, its
// encryption-at-rest key, its record counts, and whether it is a clone never opened.
// Copying the file on disk copies all of it, as with a real file. Pure functions.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "world.h"

namespace quarn::sim {

inline constexpr const char* kFmp12Format = "fms-sim-fmp12/1";

// Reads a file's document, which ends the JSON value at its start (white space after it
// stands for a large file's data and is not read); throws quarn::Error "Not a FileMaker
// file: {path}" when it is missing or not a simulated file.
Json read_fmp12(const std::filesystem::path& path);

// Writes a file whole.
void write_fmp12(const std::filesystem::path& path, const Json& document);

// A new file from a seed description (see docs/simulator.md): accounts with passwords,
// optional ear_key, tables, layouts, value_lists, scripts (catalogue), records.
// Passwords and the key are kept as SHA-256 only.
Json new_fmp12(const Json& seed);

bool is_encrypted(const Json& document);
bool key_matches(const Json& document, const std::string& key);
// True when `account` exists with `password` (account names compare without case).
bool account_matches(const Json& document, const std::string& account, const std::string& password);
bool account_has_privilege(const Json& document, const std::string& account,
                           const std::string& privilege);
// Extended privileges enabled in the file, in FileMaker's order.
std::vector<std::string> enabled_privileges(const Json& document);
// The design with records dropped: what FileMaker writes as a clone.
Json clone_of(const Json& document);
// Every script (not folders, not separators) of the catalogue, depth first.
std::vector<Json> all_scripts(const Json& catalogue);
// The catalogue as the Data API shows it (name, isFolder, folderScriptNames).
Json catalogue_for_api(const Json& catalogue);

}  // namespace quarn::sim
