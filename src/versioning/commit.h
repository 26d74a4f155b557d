// One version of a module: who made it, on which branch, with which message, type and
// tag, how its copy is taken, and for a release which hosted file it replaces. A value
// owned by whoever built it; the engine holds the lasting record.
//
// A version file lies in the commits folder as
// "{module name without .fmp12}_{branch}_{short hash}.fmp12".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quarn::versioning {

// Every field is optional text, absent unless its creator sets it.
struct CommitFields {
  std::optional<std::string> commit_message{};
  std::optional<std::string> commit_type{};
  std::optional<std::string> commit_author{};
  std::optional<std::string> commit_branch{};
  std::optional<std::string> commit_hash{};        // a UUID in text form
  std::optional<std::string> commit_hash_short{};  // its first 6 characters
  std::optional<std::string> commit_tag{};
  std::optional<std::string> commit_filename{};  // the version file (deleting a version)
  std::optional<std::string> commit_filepath{};  // its full local path (deleting a version)
  std::optional<std::string> merges{};
  std::optional<std::string> mergeTag{};
  std::optional<std::string> mergeMessage{};
  std::optional<std::string> backup_type{};     // "Clone" asks for a clone
  std::optional<std::string> merge_filename{};  // release: the hosted file replaced
  std::optional<std::string> merge_filepath{};  // release: its folder as a FileMaker path

  bool operator==(const CommitFields&) const = default;
};

class Commit {
 public:
  // Takes the fields as given; without a hash (or with an empty one) draws a fresh UUID
  // as the hash and its first 6 characters as the short hash. Never fails.
  explicit Commit(CommitFields fields);

  const CommitFields& fields() const { return fields_; }

  // True when a clone, not a plain backup, is asked for: backup_type is exactly "Clone".
  bool wants_clone() const;

  // `delete()`: removes the version file at commit_filepath, which must name the file
  // commit_filename directly inside `commits_folder`. Returns true when no file is left
  // there; otherwise throws quarn::Error "File not deleted: {why}".
  bool delete_version_file(const std::filesystem::path& commits_folder) const;

 private:
  std::filesystem::path checked_version_path(const std::filesystem::path& commits_folder) const;

  CommitFields fields_;
};

// The version file's name: "{module without .fmp12}_{branch}_{short hash}.fmp12".
std::string version_file_name(std::string_view module_name, std::string_view branch,
                              std::string_view short_hash);

}  // namespace quarn::versioning
