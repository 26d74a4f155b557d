#include "snapshots/change_summary.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "core/blank_trim.h"
#include "snapshots/git_folder.h"

namespace quarn::snapshots {
namespace {

using Json = nlohmann::ordered_json;

struct NameStatus {
  std::string_view status;
  std::string_view path;  // the old path of a rename or copy
};

// "R100\told\tnew" or "M\tpath"; nothing for a line without a status and a path.
std::optional<NameStatus> name_status_of(std::string_view line) {
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  const std::string_view status = trim_blanks(line.substr(0, tab));
  std::string_view path = line.substr(tab + 1);
  path = path.substr(0, path.find('\t'));
  if (path.ends_with('\r')) path.remove_suffix(1);
  // git quotes a path with unusual characters: "\"forms/caf\\303\\251.txt\"".
  if (path.starts_with('"')) path.remove_prefix(1);
  if (status.empty() || path.empty()) return std::nullopt;
  return NameStatus{status, path};
}

std::string group_of(std::string_view path) {
  const size_t slash = path.find('/');
  return slash == std::string_view::npos ? "root" : std::string(path.substr(0, slash));
}

// The member a status counts in, or nothing for a status that counts nowhere.
std::optional<std::string_view> count_of(std::string_view status) {
  if (status == "M") return "changed";
  if (status == "A") return "added";
  if (status == "D") return "deleted";
  if (status.starts_with('R')) return "renamed";
  return std::nullopt;
}

// Outside text may hold bytes that are not UTF-8; they must not make the summary fail.
std::string json_text(const Json& value) {
  return value.dump(4, ' ', false, Json::error_handler_t::replace);
}

std::string failure(std::string_view error, std::optional<std::string> details = std::nullopt) {
  Json text = {{"error", error}};
  if (details) text["details"] = *details;
  return json_text(text);
}

std::string summary_of_folder(process::CommandRunner& runner, const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return failure("Folder does not exist");
  if (!std::filesystem::exists(folder / ".git", error))
    return failure("Folder is not a Git repository");
  const process::CommandResult staged = run_git(runner, folder, {"git", "add", "."});
  if (staged.exit_status != 0) return failure("Git command failed", staged.output);
  const process::CommandResult listed =
      run_git(runner, folder, {"git", "diff", "--name-status", "HEAD"});
  if (listed.exit_status != 0) return failure("Git command failed");
  return summarize_name_status(listed.output);
}

}  // namespace

std::string summarize_name_status(std::string_view output) {
  Json groups = Json::object();
  std::string_view rest = trim_blanks(output);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::optional<NameStatus> entry = name_status_of(line);
    if (!entry) continue;
    Json& group = groups[group_of(entry->path)];
    if (group.is_null()) group = {{"changed", 0}, {"added", 0}, {"deleted", 0}, {"renamed", 0}};
    if (const auto count = count_of(entry->status)) {
      Json& member = group[std::string(*count)];
      member = member.get<int>() + 1;
    }
  }
  return json_text(groups);
}

std::string git_folder_summary(process::CommandRunner& runner,
                               const std::filesystem::path& git_folder) noexcept {
  try {
    try {
      return summary_of_folder(runner, git_folder);
    } catch (const std::exception& e) {
      // git missing, a folder that cannot be read: still an answer, never a failure.
      return failure("Git command failed", e.what());
    }
  } catch (...) {
    // Not even the answer could be made (no memory left): the fixed one.
  }
  return "{\n    \"error\": \"Git command failed\"\n}";
}

}  // namespace quarn::snapshots
