// A module's test scripts: picking them out of a file's script catalogue (as the Data API
// lists it: entries with `name`, `isFolder` and, for folders, `folderScriptNames`, nested
// to any depth), reading the engine's list of a file's tests, and building the engine
// portal that adds tests. Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::fms {

// `extract_script_names`: the names in the first folder named exactly `folder_name`,
// searched depth first; scripts of its subfolders are included, in order. Empty when
// there is no such folder (or it is empty). Entries of an unexpected shape are skipped.
std::vector<std::string> extract_script_names(const nlohmann::ordered_json& scripts,
                                              std::string_view folder_name);

struct FileTests {
  std::vector<std::string> script_names;
  std::vector<std::string> record_ids;  // the Test record of each name
};

// `extract_script_from_file_portal`: every row of portalData.Test of every record, as a
// script name and the row's recordId; rows without a name are skipped.
FileTests extract_script_from_file_portal(const nlohmann::ordered_json& file_records);

// `generate_portal_object_from_scripts`: {"portalData": {"Test": [{"Test::FK_File":
// file_id, "Test::ScriptName": name}, ...]}, "script": "CommitRecord"}.
nlohmann::ordered_json generate_portal_object_from_scripts(const std::vector<std::string>& scripts,
                                                           const nlohmann::ordered_json& file_id);

}  // namespace quarn::fms
