// A file on its way in: written under a private temporary name beside the place it is
// meant for, and put there by one rename only when it is complete, so that a reader sees
// either what stood there before or the whole new file. Dropped before that, it is
// removed, so a failed or cut-off write leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/unique_fd.h"

namespace quarn {

class IncomingFile {
 public:
  // Creates the temporary file exclusively (never an existing file, never through a link)
  // with `mode`, beside `target`: ".{target name}.{random}.tmp". Throws quarn::Error
  // "Cannot replace {target}: creating the temporary file {path} failed: {reason}".
  IncomingFile(const std::filesystem::path& target, mode_t mode);
  ~IncomingFile();
  IncomingFile(const IncomingFile&) = delete;
  IncomingFile& operator=(const IncomingFile&) = delete;

  // Appends `content`. Throws quarn::Error naming the step and the system's reason.
  void write_all(std::string_view content);

  // Gives the temporary file `mode` (not masked by the umask). Throws as write_all.
  void set_mode(mode_t mode);

  // Syncs the content, renames the file over the target (replacing a file standing there)
  // and syncs the folder, so the rename itself survives a crash. Throws as write_all.
  void commit();

  const std::filesystem::path& target() const { return target_; }
  // The temporary file, for a writer that opens it by name (a download); it is still
  // removed unless committed.
  const std::filesystem::path& temporary_path() const { return path_; }

 private:
  std::filesystem::path target_;
  std::filesystem::path path_;
  UniqueFd fd_;
  bool renamed_ = false;
};

}  // namespace quarn
