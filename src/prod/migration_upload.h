// `upload_file`: the clone (or another file the migration needs) arriving as the form
// part "file" of one request, written straight to disk as it comes, never held in memory.
//
// The part goes to a new private file (mode 0600, created exclusively) beside its place,
// which is put in place by a rename only when the whole part has arrived: synced first,
// the folder synced after (StagedFile, through the folder's MigrationFiles), so that not
// even a power loss leaves a part of it under the name. A failed or cut-off upload
// removes it. The
// upload holds the migration's active lock throughout and is refused while the tool runs,
// and it can never take the name of a file the handler itself reads or writes in the
// folder: the state file, the log, the rehearsal record, the source copy (the production
// file's copy) and the target, nor any name ending in "_source.fmp12" or "_target.fmp12".
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/settings.h"
#include "prod/migration_folder.h"
#include "prod/staged_file.h"
#include "prod/step_reply.h"
#include "prod/upload_space.h"

namespace quarn::prod {

// The largest upload taken: a clone of a large hosted file, with room to spare.
inline constexpr uint64_t kMaxUploadBytes = uint64_t{256} * 1024 * 1024 * 1024;

// Why an uploaded file may not be saved as `name`, as the reply's message: "File type not
// allowed" (no extension of `allowed_extensions`), "Path traversal not allowed" (".." or
// a separator), "File name not allowed" (starts with "." or "-", or holds a control
// character) or "File name is reserved for the migration's own files" (one of `reserved`,
// or ending in "_source.fmp12" or "_target.fmp12", in any letter case). Nothing when it may.
std::optional<std::string> upload_name_refusal(std::string_view name,
                                               const std::set<std::string>& allowed_extensions,
                                               const std::vector<std::string>& reserved);

// A refusal met while the body is read: the reply that answers the request.
class UploadRefused : public std::exception {
 public:
  explicit UploadRefused(StepReply reply) : reply_(std::move(reply)) {}
  const StepReply& reply() const { return reply_; }
  const char* what() const noexcept override { return "upload refused"; }

 private:
  StepReply reply_;
};

class MigrationUpload {
 public:
  // The upload of one request, or the reply that refuses it before any of the body is
  // read: another request holds the active lock, or the migration's status is 51 or 52
  // (409); the body would leave less than the free-space margin (507, upload_space.h),
  // which `space` also keeps while the file is written. Throws quarn::Error when the
  // state file cannot be read.
  static std::variant<MigrationUpload, StepReply> begin(const MigrationFolder& folder,
                                                        const Settings& settings,
                                                        UploadSpace space);

  // A form part begins. The first part named "file" is saved; other parts are skipped.
  // Throws UploadRefused for a name upload_name_refusal refuses, quarn::Error when the
  // file cannot be created.
  void begin_part(std::string_view field, std::string_view filename);
  // Throws UploadRefused when the free-space margin would be passed.
  void write(std::string_view chunk);

  // The whole body has arrived: 200 "File saved." with the file in place, or 400 "No file
  // part". Throws quarn::Error when the file cannot be put in place.
  StepReply finish();

 private:
  MigrationUpload(const MigrationFolder& folder, ActiveLock lock, std::set<std::string> allowed,
                  std::vector<std::string> reserved, UploadSpace space);

  MigrationFolder folder_;
  ActiveLock lock_;
  std::set<std::string> allowed_extensions_;
  std::vector<std::string> reserved_;
  UploadSpace space_;
  bool saw_file_part_ = false;
  bool in_file_part_ = false;
  std::unique_ptr<StagedFile> file_;
};

}  // namespace quarn::prod
