// A file on its way into a migration folder through the file seam: written under a
// private temporary name beside its place, and put there only when it is whole — synced,
// renamed over its place, and the folder synced — so that after a crash or a power loss
// the place holds the old file or the whole new one, never a part. Dropped before that,
// the temporary file is removed.
//
// One thread at a time.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "prod/migration_files.h"

namespace quarn::prod {

class StagedFile {
 public:
  // Creates ".{target name}.{random}.tmp" beside `target` with `mode`. Throws quarn::Error
  // "Cannot replace {target}: {step} {path} failed: {reason}", as every step does.
  StagedFile(MigrationFiles& files, const std::filesystem::path& target, mode_t mode);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  void append(std::string_view data);
  // Sync, close, rename over the target, sync of the folder: in this order, so that the
  // name never stands for data that a power loss can take back. Throws as the constructor
  // when the file is not in place; a failing sync of the folder after the rename is only
  // logged, as the new file then stands under its name for every reader.
  void commit();

 private:
  MigrationFiles& files_;
  std::filesystem::path target_;
  std::filesystem::path path_;
  std::unique_ptr<WritableFile> file_;
  bool renamed_ = false;
};

// Replaces `file` whole through a StagedFile: a reader sees the old content or the new,
// and a crash leaves one of the two. Throws quarn::Error; the file is then as it was.
void replace_whole(MigrationFiles& files, const std::filesystem::path& file,
                   std::string_view content, mode_t mode);

}  // namespace quarn::prod
