// The rules for names that become parts of file names: a plain name stays one part of a
// path (no separator, not "." or "..", no control character), and the names of version
// files, branched copies and clones are derived from the module's name without ".fmp12".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn {

inline constexpr std::string_view kFmp12Extension = ".fmp12";

// Why `name` is not a plain name ("must not be empty", "must not be \".\" or \"..\"",
// "must not contain \"/\" or \"\\\"", "must not contain control characters"), or nothing
// when it is one.
std::optional<std::string_view> plain_name_fault(std::string_view name);

inline bool is_plain_name(std::string_view name) { return !plain_name_fault(name).has_value(); }

// True when one of the parts of `path` between "/" or "\" separators is "..".
bool has_parent_folder_part(std::string_view path);

// `file_name` without one trailing ".fmp12" (a name without it is kept as it is). Throws
// quarn::Error when no name is left, so that no derived file is named "_main_3f9a1c.fmp12".
std::string without_fmp12_extension(std::string_view file_name);

// The hosted copy of a module on a branch: Invoices.fmp12 on feature is
// Invoices_feature.fmp12.
std::string branched_file_name(std::string_view module_name, std::string_view branch_name);

// The clone taken of a file for a deployment: Invoices.fmp12 gives Invoices_clone.fmp12.
std::string clone_file_name(std::string_view file_name);

}  // namespace quarn
