// Names and folders that development flows take from a request before they become parts
// of file paths, and the file names made from them. A name must be one plain path
// component; a folder must not climb out of where it points with "..".
#pragma once

#include <string>
#include <string_view>

namespace quarn::dev {

// Throws quarn::Error "Invalid {what}: '{name}'" unless `name` is one plain path
// component: not empty, not "." or "..", no "/" or "\", no control characters (shown in
// the text as "\xNN").
void check_plain_name(std::string_view what, std::string_view name);

// As check_plain_name, and a FileMaker file's name must keep something besides its
// ".fmp12": names made from it would start with nothing.
void check_file_name(std::string_view what, std::string_view name);

// Throws quarn::Error "Invalid {what}: '{folder}'" when the folder is empty, holds a
// control character, or one of its components (split at "/" and "\") is "..".
void check_folder(std::string_view what, std::string_view folder);

// The hosted copy of a module on a branch: Invoices.fmp12 on feature is
// Invoices_feature.fmp12.
std::string branched_file_name(std::string_view module_name, std::string_view branch_name);

// The clone taken of a file for a deployment: Invoices.fmp12 gives Invoices_clone.fmp12.
std::string clone_file_name(std::string_view file_name);

}  // namespace quarn::dev
