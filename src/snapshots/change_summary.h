// The change summary of a module's git folder: how many files were changed, added,
// deleted and renamed since the last commit, grouped by the first folder of their path
// ("root" for a file at the top), as JSON text with an indent of 4 spaces. Reading git's
// list is kept apart from running git, so the grouping is a pure function.
//
// Stateless; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "process/command_runner.h"

namespace quarn::snapshots {

// The summary of the output of `git diff --name-status`: one line per path, its status
// word and its path separated by a tab (a rename or copy: status, old path, new path).
// Groups appear in the order their first path does, each with "changed", "added",
// "deleted" and "renamed"; a rename counts for the group of its old path. Other statuses
// ("C", "T", ...) create their group and count nowhere. No change at all gives "{}".
std::string summarize_name_status(std::string_view output);

// `git_folder_summary`: stages every change in the folder (git add .) and summarises it
// against the last commit. Never throws: a problem becomes {"error": ...} text, "Folder
// does not exist", "Folder is not a Git repository" or "Git command failed" (with git's
// "details" when staging failed or git could not be started).
std::string git_folder_summary(process::CommandRunner& runner,
                               const std::filesystem::path& git_folder) noexcept;

}  // namespace quarn::snapshots
