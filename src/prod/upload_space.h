// The free-space margin of uploads: an upload may never leave less than a set number of
// bytes free on the file system that holds the migration's folder (the setting
// quarn.migration.min_free_bytes), which is often the one of FileMaker Server's databases.
// A body of announced length is judged before anything of it is written; every body is
// judged again while it arrives, so one of unknown length (chunked) or a disk that others
// fill meanwhile stops the upload there (its partial file is removed with it).
//
// One UploadSpace per upload, used by the request's thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "fms/resource_checks.h"
#include "prod/step_reply.h"

namespace quarn::prod {

// The status of an upload refused for want of space.
inline constexpr int kInsufficientStorage = 507;

// How often free space is looked at again while a body arrives: every this many bytes, or
// every half the margin when that is less, so that the upload's own writes never take more
// than half the margin unseen (and never fill the disk before the look).
inline constexpr uint64_t kFreeSpaceRecheckBytes = uint64_t{8} * 1024 * 1024;

class UploadSpace {
 public:
  // `announced`: the request's declared body length, nothing when it has none. A margin
  // of 0 refuses nothing.
  UploadSpace(const fms::SystemResources& resources, std::filesystem::path folder,
              uint64_t min_free_bytes, std::optional<uint64_t> announced);

  // Before any of the body is written: 507 {"message": "Not enough disk space for the
  // upload: ..."} when the announced length would leave less than the margin free (with no
  // length, when less than the margin is free now). Throws quarn::Error when the system
  // does not tell its free space.
  std::optional<StepReply> refusal() const;

  // `length` more bytes are about to be written. Throws UploadRefused (migration_upload.h)
  // with the 507 reply when less than the margin would be free; looks at the first bytes
  // and then as kFreeSpaceRecheckBytes says.
  void count(uint64_t length);

 private:
  StepReply refused(uint64_t free_bytes) const;

  const fms::SystemResources& resources_;
  std::filesystem::path folder_;
  uint64_t min_free_bytes_;
  std::optional<uint64_t> announced_;
  uint64_t written_ = 0;
  uint64_t next_look_ = 0;
};

}  // namespace quarn::prod
