#include "snapshots/git_folder.h"

#include <fstream>
#include <sstream>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/text_case.h"

namespace quarn::snapshots {
namespace {

// Recorded files are never secret: readable by every account, like the folder's others.
constexpr mode_t kIgnoreFileMode = 0644;

// Runs git in the folder; anything but exit status 0 fails with git's output.
std::string git_output_or_fail(process::CommandRunner& runner, const std::filesystem::path& folder,
                               const process::Command& command) {
  process::CommandResult result = run_git(runner, folder, command);
  if (result.exit_status != 0) throw Error(result.output);
  return std::move(result.output);
}

std::string read_template(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::ostringstream text;
  if (stream) text << stream.rdbuf();
  if (!stream || stream.bad()) throw Error("Could not read " + file.string());
  return text.str();
}

// True when `rest`, the text after a "<", would let the parser leave the script element's
// raw text early, or is a "<\" that the page would otherwise read as an escape.
bool needs_escape_after_less_than(std::string_view rest) {
  return rest.starts_with('\\') || rest.starts_with("!--") ||
         lower_case(rest.substr(0, 7)) == "/script";
}

}  // namespace

process::CommandResult run_git(process::CommandRunner& runner, const std::filesystem::path& folder,
                               const process::Command& command) {
  return runner.run_command(command, process::RunOptions{.timeout = std::nullopt, .cwd = folder});
}

void init_git_folder(process::CommandRunner& runner, const std::filesystem::path& folder_path) {
  const process::CommandResult result =
      runner.run_command({"git", "init", folder_path.string()}, process::RunOptions{});
  if (result.exit_status != 0) throw Error(result.output);
  replace_file_whole(folder_path / ".gitignore", "*.xml", kIgnoreFileMode);
}

void commit_in_git_folder(process::CommandRunner& runner, const std::filesystem::path& folder_path,
                          const std::string& commit_message) {
  git_output_or_fail(runner, folder_path, {"git", "add", "."});
  git_output_or_fail(runner, folder_path, {"git", "commit", "-m", commit_message});
}

bool has_first_commit(process::CommandRunner& runner, const std::filesystem::path& folder_path) {
  // Without its own .git, git would answer for a repository in a folder above.
  std::error_code error;
  if (!std::filesystem::exists(folder_path / ".git", error)) return false;
  return run_git(runner, folder_path, {"git", "rev-parse", "--verify", "--quiet", "HEAD"})
             .exit_status == 0;
}

std::string get_diff_html(process::CommandRunner& runner, const std::filesystem::path& folder_path,
                          const std::filesystem::path& diff_template) {
  process::Command diff{"git", "diff"};
  if (has_first_commit(runner, folder_path)) {
    // Compared with the last commit, staged or not (a summary stages every change); files
    // the exploder added are staged first, or the page would leave out new scripts.
    git_output_or_fail(runner, folder_path, {"git", "add", "."});
    diff.emplace_back("HEAD");
  }
  const std::string changes = git_output_or_fail(runner, folder_path, diff);
  return diff_page(read_template(diff_template), changes);
}

std::string diff_page(std::string_view page_template, std::string_view diff) {
  const std::string filler = escaped_for_script_element(diff);
  std::string page;
  size_t from = 0;
  for (size_t at = page_template.find(kDiffMarker); at != std::string_view::npos;
       at = page_template.find(kDiffMarker, from)) {
    page.append(page_template.substr(from, at - from)).append(filler);
    from = at + kDiffMarker.size();
  }
  return page.append(page_template.substr(from));
}

std::string escaped_for_script_element(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    escaped += text[at];
    if (text[at] == '<' && needs_escape_after_less_than(text.substr(at + 1))) escaped += '\\';
  }
  return escaped;
}

}  // namespace quarn::snapshots
