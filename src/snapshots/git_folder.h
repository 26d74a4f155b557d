// The git history of a module's design: a git folder in the commits folder that holds the
// exploded XML of the module's snapshots. Made, recorded and compared with git, run
// through the command runner in the folder; and the diff page that shows what changed
// since the last commit.
//
// Stateless; any thread, but two callers must not work in the same folder at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "process/command_runner.h"

namespace quarn::snapshots {

// The marker of the diff page template that the diff replaces.
inline constexpr std::string_view kDiffMarker = "<!--DIFF-->";

// Runs git's `command` in `folder`, with no time limit. Throws quarn::Error when git
// cannot be started.
process::CommandResult run_git(process::CommandRunner& runner, const std::filesystem::path& folder,
                               const process::Command& command);

// `init_git_folder`: "git init" of the folder and its `.gitignore` of "*.xml", so that the
// XML exports are never recorded. Throws quarn::Error with git's output.
void init_git_folder(process::CommandRunner& runner, const std::filesystem::path& folder_path);

// `commit_in_git_folder`: records everything in the folder. Throws quarn::Error with git's
// output, also when there is nothing to record.
void commit_in_git_folder(process::CommandRunner& runner, const std::filesystem::path& folder_path,
                          const std::string& commit_message);

// True when the folder is a repository with at least one commit.
bool has_first_commit(process::CommandRunner& runner, const std::filesystem::path& folder_path);

// `get_diff_html`: the page of `diff_template` showing the changes since the last commit,
// new files included (it stages every change, as the summary does); before the first
// commit, the unstaged changes. Throws quarn::Error with git's output, or when the
// template cannot be read.
std::string get_diff_html(process::CommandRunner& runner, const std::filesystem::path& folder_path,
                          const std::filesystem::path& diff_template);

// The template with every marker replaced by the diff, in one pass over the template: a
// diff that holds the marker text is not expanded again. The marker sits in a script
// element, so the diff is escaped for raw text there (escaped_for_script_element).
std::string diff_page(std::string_view page_template, std::string_view diff);

// `text` safe as the raw text of a script element, and restored exactly by the page: a
// backslash is put after each "<" that starts "</script" (any letter case), "<!--" or "<\",
// so the element neither ends nor enters the parser's escaped states early.
std::string escaped_for_script_element(std::string_view text);

}  // namespace quarn::snapshots
