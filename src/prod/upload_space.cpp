/*
 * Compares free disk space with a margin, once for the announced length and again at intervals as
 * bytes are counted; both checks answer with the same 507 reply, one returned, the other thrown.
 */
#include "prod/upload_space.h"

#include <algorithm>
#include <string>

#include "prod/migration_upload.h"

namespace quarn::prod {

UploadSpace::UploadSpace(const fms::SystemResources& resources, std::filesystem::path folder,
                         uint64_t min_free_bytes, std::optional<uint64_t> announced)
    : resources_(resources),
      folder_(std::move(folder)),
      min_free_bytes_(min_free_bytes),
      announced_(announced) {}

StepReply UploadSpace::refused(uint64_t free_bytes) const {
  std::string why = "Not enough disk space for the upload: ";
  why += announced_ ? std::to_string(*announced_) + " bytes would leave less than " : "less than ";
  why += std::to_string(min_free_bytes_) + " bytes free (" + std::to_string(free_bytes) +
         " bytes free; quarn.migration.min_free_bytes)";
  return message_reply(kInsufficientStorage, why);
}

std::optional<StepReply> UploadSpace::refusal() const {
  if (min_free_bytes_ == 0) return std::nullopt;
  const uint64_t free_bytes = resources_.free_disk_bytes(folder_);
  // An unannounced length counts as 0, so only the margin itself can refuse. With margin 100 and
  // 150 free, 50 bytes pass and 51 are refused.
  const uint64_t needed = announced_.value_or(0);
  // free - needed < margin, without passing below zero
  if (free_bytes < min_free_bytes_ || free_bytes - min_free_bytes_ < needed) {
    return refused(free_bytes);
  }
  return std::nullopt;
}

void UploadSpace::count(uint64_t length) {
  if (min_free_bytes_ == 0) return;
  // Both counters start at 0, so the first call looks even after refusal() has passed.
  if (written_ >= next_look_) {
    const uint64_t free_bytes = resources_.free_disk_bytes(folder_);
    if (free_bytes < min_free_bytes_ || free_bytes - min_free_bytes_ < length) {
      throw UploadRefused(refused(free_bytes));
    }
    // A margin of 10 MiB gives a look every 5 MiB, one of 100 MiB every 8 MiB; the floor of 1
    // keeps the step above zero for a margin of 1.
    next_look_ =
        written_ + std::min(kFreeSpaceRecheckBytes, std::max<uint64_t>(min_free_bytes_ / 2, 1));
  }
  written_ += length;
}

}  // namespace quarn::prod
