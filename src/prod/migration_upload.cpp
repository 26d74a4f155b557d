#include "prod/migration_upload.h"

#include <algorithm>
#include <cctype>

#include "core/control_characters.h"
#include "core/text_case.h"
#include "core/utf8.h"
#include "fms/resource_checks.h"
#include "migration_protocol/payload_rules.h"
#include "prod/migration_worker.h"
#include "prod/rehearsal.h"
#include "prod/state_file.h"

namespace quarn::prod {
namespace {

// The names of the files the handler itself reads and writes in the folder, in lower case:
// a case-insensitive file system (macOS) would take "MIGRATION.LOG" for the log. (Its
// other files start with ".", which no upload may.)
std::vector<std::string> reserved_names(const MigrationFolder& folder) {
  const std::string prod_name = read_migration_state(folder).prod_file_name();
  std::vector<std::string> names;
  for (const auto& path : {folder.state_file(), folder.log_file(), rehearsal_record_file(folder),
                           folder.source_copy(prod_name), folder.target(prod_name)}) {
    names.push_back(lower_case(path.filename().string()));
  }
  return names;
}

// Every name of these endings may be a copy of a production file to the judgment of the
// only copy (migration_create.h), which would keep the folder forever.
bool has_copy_ending(const std::string& lower_name) {
  return lower_name.ends_with("_source.fmp12") || lower_name.ends_with("_target.fmp12");
}

}  // namespace

std::optional<std::string> upload_name_refusal(std::string_view name,
                                               const std::set<std::string>& allowed_extensions,
                                               const std::vector<std::string>& reserved) {
  if (!fms::allowed_file(name, allowed_extensions)) return "File type not allowed";
  if (name.find("..") != std::string_view::npos ||
      name.find_first_of("/\\") != std::string_view::npos) {
    return "Path traversal not allowed";
  }
  // A name that is not UTF-8 could not be shown in a reply or the engine as it is stored.
  if (name.starts_with('.') || name.starts_with('-') || has_control_character(name) ||
      to_valid_utf8(name) != name) {
    return "File name not allowed";
  }
  const std::string lower = lower_case(name);
  if (std::ranges::find(reserved, lower) != reserved.end() || has_copy_ending(lower)) {
    return "File name is reserved for the migration's own files";
  }
  return std::nullopt;
}

MigrationUpload::MigrationUpload(const MigrationFolder& folder, ActiveLock lock,
                                 std::set<std::string> allowed, std::vector<std::string> reserved,
                                 UploadSpace space)
    : folder_(folder),
      lock_(std::move(lock)),
      allowed_extensions_(std::move(allowed)),
      reserved_(std::move(reserved)),
      space_(std::move(space)) {}

std::variant<MigrationUpload, StepReply> MigrationUpload::begin(const MigrationFolder& folder,
                                                                const Settings& settings,
                                                                UploadSpace space) {
  auto active = ActiveLock::try_take(folder);
  if (auto refusal = busy_refusal(folder, active)) return *refusal;
  if (auto refusal = space.refusal()) return *refusal;
  return MigrationUpload(folder, std::move(*active), settings.allowed_extensions,
                         reserved_names(folder), std::move(space));
}

void MigrationUpload::begin_part(std::string_view field, std::string_view filename) {
  in_file_part_ = field == "file" && !saw_file_part_;
  if (!in_file_part_) return;
  saw_file_part_ = true;
  if (auto refusal = upload_name_refusal(filename, allowed_extensions_, reserved_)) {
    throw UploadRefused(message_reply(400, *refusal));
  }
  file_ = std::make_unique<StagedFile>(folder_.files(), folder_.path() / std::string(filename),
                                       kPrivateFileMode);
}

void MigrationUpload::write(std::string_view chunk) {
  if (!in_file_part_) return;
  space_.count(chunk.size());
  file_->append(chunk);
}

StepReply MigrationUpload::finish() {
  // file_ is still null when no part named "file" came, for instance with an empty form.
  if (!file_) return message_reply(400, "No file part");
  file_->commit();
  file_.reset();
  return message_reply(200, "File saved.");
}

}  // namespace quarn::prod
