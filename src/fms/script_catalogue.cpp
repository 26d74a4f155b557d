/*
 * Reads script names out of JSON whose shape is not guaranteed, and builds the JSON that adds
 * scripts. The catalogue reader finds a folder by one recursion, then gathers the names below it
 * by a second. Types are checked before values are read, so an odd entry is passed over instead of
 * raising a JSON exception.
 */
#include "fms/script_catalogue.h"

#include <optional>

#include "core/info_file.h"

namespace quarn::fms {
namespace {

using Json = nlohmann::ordered_json;

bool is_folder(const Json& entry) {
  if (!entry.is_object()) return false;
  const auto flag = entry.find("isFolder");
  return flag != entry.end() && flag->is_boolean() && flag->get<bool>();
}

const Json& folder_entries(const Json& folder) {
  // Static, because the function returns a reference and the fallback must outlive the call.
  static const Json kNone = Json::array();
  const auto found = folder.find("folderScriptNames");
  return found != folder.end() && found->is_array() ? *found : kNone;
}

std::optional<std::string> name_of(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto name = entry.find("name");
  if (name == entry.end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

// Every script name inside `entries`, subfolders included, in order.
void collect_names(const Json& entries, std::vector<std::string>& names) {
  if (!entries.is_array()) return;
  for (const Json& entry : entries) {
    if (is_folder(entry)) {
      // A folder contributes the names within it, not its own name.
      collect_names(folder_entries(entry), names);
    } else if (const auto name = name_of(entry)) {
      names.push_back(*name);
    }
  }
}

// The names of the first folder called `folder_name` below `entries`; nothing when no
// folder has that name (an empty result inside a non-matching folder keeps searching).
std::optional<std::vector<std::string>> find_folder(const Json& entries,
                                                    std::string_view folder_name) {
  if (!entries.is_array()) return std::nullopt;
  for (const Json& entry : entries) {
    if (!is_folder(entry)) continue;
    // An entry without a text name gives an empty optional, which equals no folder name, not even
    // an empty one.
    if (name_of(entry) == folder_name) {
      std::vector<std::string> names;
      collect_names(folder_entries(entry), names);
      return names;
    }
    auto inner = find_folder(folder_entries(entry), folder_name);
    // An empty inner match is dropped and the next sibling is tried: if A and B each hold a folder
    // of the wanted name and the one in A is empty, the one in B is returned.
    if (inner && !inner->empty()) return inner;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> extract_script_names(const Json& scripts, std::string_view folder_name) {
  return find_folder(scripts, folder_name).value_or(std::vector<std::string>{});
}

FileTests extract_script_from_file_portal(const Json& file_records) {
  FileTests tests;
  if (!file_records.is_array()) return tests;
  for (const Json& record : file_records) {
    if (!record.is_object() || !record.contains("portalData")) continue;
    const Json& portal = record["portalData"];
    if (!portal.is_object() || !portal.contains("Test") || !portal["Test"].is_array()) continue;
    for (const Json& row : portal["Test"]) {
      if (!row.is_object()) continue;
      const std::string name =
          row.contains("Test::ScriptName") ? text_of(row["Test::ScriptName"]) : "";
      if (name.empty()) continue;
      // Both lists grow together, so index i in one belongs to index i in the other; a row without
      // recordId adds empty text to keep them aligned.
      tests.script_names.push_back(name);
      tests.record_ids.push_back(row.contains("recordId") ? text_of(row["recordId"]) : "");
    }
  }
  return tests;
}

Json generate_portal_object_from_scripts(const std::vector<std::string>& scripts,
                                         const Json& file_id) {
  // An explicit array, so that an empty script list gives an empty Test list rather than null.
  Json rows = Json::array();
  for (const std::string& name : scripts) {
    rows.push_back({{"Test::FK_File", file_id}, {"Test::ScriptName", name}});
  }
  return {{"portalData", {{"Test", rows}}}, {"script", "CommitRecord"}};
}

}  // namespace quarn::fms
