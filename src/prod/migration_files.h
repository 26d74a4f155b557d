// The production side's file seam: every file the handler itself writes, renames or
// removes in a migration's folders — the state file, an upload's file, the folder's own
// making, listing and emptying, the sweep of expired folders — goes through one
// MigrationFiles, so that tests can fail any write or sync, fill the disk, or cut the power
// and see what a crash leaves. (Moves of files FileMaker Server owns go through FileMoves,
// the privileged helper's own code.) The real one is SystemMigrationFiles; the services
// bundle (MigrationServices) lends it, and each MigrationFolder names the one it uses.
//
// Durability is the caller's: a write is durable once its file is synced, a create, rename
// or removal once its folder is synced. StagedFile (prod/staged_file.h) does both in order.
//
// Any thread: the real implementation keeps no state; a WritableFile has one writer.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::prod {

// A file open for appending. Throws quarn::Error "{step} {path} failed: {reason}".
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual void append(std::string_view data) = 0;
  // Makes what was appended survive a crash.
  virtual void sync() = 0;
  // Closes the file; nothing may be appended after.
  virtual void close() = 0;
};

class MigrationFiles {
 public:
  virtual ~MigrationFiles() = default;
  // Creates `file` exclusively (never an existing file, never through a link) with `mode`.
  virtual std::unique_ptr<WritableFile> create(const std::filesystem::path& file, mode_t mode) = 0;
  // Renames `from` to `to` within one file system, replacing a file at `to`.
  virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes a file, or a folder with everything in it; nothing standing there is no error.
  virtual void remove(const std::filesystem::path& path) = 0;
  // Makes the folder's latest creates, renames and removals survive a crash.
  virtual void sync_folder(const std::filesystem::path& folder) = 0;
  // Makes `folder` (its parent must exist) unless a folder stands there, and gives it
  // `mode`. Throws quarn::Error when something else stands there.
  virtual void make_folder(const std::filesystem::path& folder, mode_t mode) = 0;
  // What the folder holds, without "." and "..".
  virtual std::vector<std::filesystem::path> list(const std::filesystem::path& folder) = 0;
};

// The real file system.
class SystemMigrationFiles final : public MigrationFiles {
 public:
  std::unique_ptr<WritableFile> create(const std::filesystem::path& file, mode_t mode) override;
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void remove(const std::filesystem::path& path) override;
  void sync_folder(const std::filesystem::path& folder) override;
  void make_folder(const std::filesystem::path& folder, mode_t mode) override;
  std::vector<std::filesystem::path> list(const std::filesystem::path& folder) override;
};

// The failure of one file step, as every MigrationFiles reports it: quarn::Error
// "{step} {path} failed: {the system's text for error_number}".
[[noreturn]] void fail_file_step(std::string_view step, const std::filesystem::path& path,
                                 int error_number);

}  // namespace quarn::prod
