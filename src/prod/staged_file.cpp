#include "prod/staged_file.h"

#include "core/errors.h"
#include "core/logging.h"
#include "core/uuid.h"

namespace quarn::prod {
namespace fs = std::filesystem;

namespace {

fs::path folder_of(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// Runs one step, its failure named after the file being replaced.
template <typename Step>
auto replacing(const fs::path& target, const Step& step) {
  try {
    return step();
  } catch (const Error& e) {
    throw Error("Cannot replace " + target.string() + ": " + e.what(), e.kind());
  }
}

}  // namespace

StagedFile::StagedFile(MigrationFiles& files, const fs::path& target, mode_t mode)
    : files_(files),
      target_(target),
      path_(folder_of(target) /
            ("." + target.filename().string() + "." + random_uuid_v4() + ".tmp")) {
  file_ = replacing(target_, [&] { return files_.create(path_, mode); });
}

StagedFile::~StagedFile() {
  if (renamed_) return;
  try {
    file_.reset();
    files_.remove(path_);
  } catch (const Error&) {  // left behind as a hidden name, which uploads never take
  }
}

void StagedFile::append(std::string_view data) {
  replacing(target_, [&] { file_->append(data); });
}

void StagedFile::commit() {
  replacing(target_, [&] {
    file_->sync();
    file_->close();
    files_.rename(path_, target_);
  });
  renamed_ = true;
  // Every reader sees the new file from here on; a failing sync of the folder leaves only
  // the rename's durability in doubt, as a power loss just before it would. Reported as a
  // failed write, it would let the caller act as if the old file still stood there (undo
  // a success that the file already says).
  try {
    files_.sync_folder(folder_of(target_));
  } catch (const Error& e) {
    logging::migration_log()->warn("{} was replaced, but its folder was not synced: {}",
                                   target_.string(), e.what());
  }
}

void replace_whole(MigrationFiles& files, const fs::path& file, std::string_view content,
                   mode_t mode) {
  StagedFile staged(files, file, mode);
  staged.append(content);
  staged.commit();
}

}  // namespace quarn::prod
