/*
 * Checks names and path parts, and builds derived file names, which all pass through
 * without_fmp12_extension and so share its refusal of an empty stem. Only the module or file name
 * is checked there; branch_name is inserted as given.
 */
#include "core/file_names.h"

#include "core/control_characters.h"
#include "core/errors.h"

namespace quarn {

std::optional<std::string_view> plain_name_fault(std::string_view name) {
  if (name.empty()) return "must not be empty";
  if (name == "." || name == "..") return "must not be \".\" or \"..\"";
  if (name.find_first_of("/\\") != std::string_view::npos) {
    return "must not contain \"/\" or \"\\\"";
  }
  if (has_control_character(name)) return "must not contain control characters";
  return std::nullopt;
}

bool has_parent_folder_part(std::string_view path) {
  for (size_t start = 0;;) {
    const size_t separator = path.find_first_of("/\\", start);
    // Whole parts are compared, so "a/../b" matches and "a..b" does not. For the last part
    // separator is npos, and the huge length makes substr take the rest.
    if (path.substr(start, separator - start) == "..") return true;
    if (separator == std::string_view::npos) return false;
    start = separator + 1;
  }
}

std::string without_fmp12_extension(std::string_view file_name) {
  std::string_view stem = file_name;
  // Cut once only: "a.fmp12.fmp12" keeps "a.fmp12", while ".fmp12" leaves nothing and throws.
  if (stem.ends_with(kFmp12Extension)) stem.remove_suffix(kFmp12Extension.size());
  if (stem.empty()) {
    throw Error("The file name \"" + escape_control_characters(file_name) +
                "\" has no name before " + std::string(kFmp12Extension));
  }
  return std::string(stem);
}

std::string branched_file_name(std::string_view module_name, std::string_view branch_name) {
  return without_fmp12_extension(module_name) + "_" + std::string(branch_name) +
         std::string(kFmp12Extension);
}

std::string clone_file_name(std::string_view file_name) {
  return without_fmp12_extension(file_name) + "_clone" + std::string(kFmp12Extension);
}

}  // namespace quarn
