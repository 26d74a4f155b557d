/*
 * Gives a commit its hash, names version files and deletes them. The constructor fills in a
 * missing hash, and version_file_name builds a name from a module, a branch and a short hash.
 * Deletion trusts neither the stored name nor the stored path alone: both must agree with the
 * commits folder before anything is unlinked.
 */
#include "versioning/commit.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/error_text.h"
#include "core/errors.h"
#include "core/fmp12_name.h"
#include "core/uuid.h"

namespace quarn::versioning {
namespace {

constexpr size_t kShortHashLength = 6;

bool is_plain_name(std::string_view name) {
  // Backslashes are refused as well because they separate folders on Windows, and a NUL because
  // unlink would end the path there.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

Commit::Commit(CommitFields fields) : fields_(std::move(fields)) {
  // A hash that was given stays as it is, along with its short form, even if that is absent. A
  // generated one starting "3f2b9c1e" gets the short form "3f2b9c".
  if (!fields_.commit_hash || fields_.commit_hash->empty()) {
    fields_.commit_hash = random_uuid_v4();
    fields_.commit_hash_short = fields_.commit_hash->substr(0, kShortHashLength);
  }
}

bool Commit::wants_clone() const { return fields_.backup_type == "Clone"; }

std::filesystem::path Commit::checked_version_path(
    const std::filesystem::path& commits_folder) const {
  const std::string name = fields_.commit_filename.value_or("");
  if (!is_plain_name(name)) throw Error("Invalid version file name: " + name);
  std::filesystem::path path = fields_.commit_filepath.value_or("");
  // The comparison goes by path components and resolves nothing on disk, so a path that reaches
  // the same file through ".." is refused.
  if (path != commits_folder / name) {
    throw Error("Version file outside the commits folder: " + path.string());
  }
  return path;
}

bool Commit::delete_version_file(const std::filesystem::path& commits_folder) const {
  std::filesystem::path path;
  try {
    path = checked_version_path(commits_folder);
  } catch (const Error& e) {
    throw Error(std::string("File not deleted: ") + e.what());
  }
  if (::unlink(path.c_str()) != 0) {
    throw Error(std::string("File not deleted: ") + error_text(errno) + ": '" + path.string() +
                "'");
  }
  // The error code overload keeps a failed lookup from throwing; a file that is gone simply counts
  // as no regular file, which means success.
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) return true;
  throw Error("File not deleted: File not deleted");
}

std::string version_file_name(std::string_view module_name, std::string_view branch,
                              std::string_view short_hash) {
  // "Invoices.fmp12", "main" and "3f2b9c" give "Invoices_main_3f2b9c.fmp12".
  return std::string(without_fmp12(module_name)) + "_" + std::string(branch) + "_" +
         std::string(short_hash) + std::string(kFmp12Extension);
}

}  // namespace quarn::versioning
