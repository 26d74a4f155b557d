// How the production side writes the files of a migration folder that only it writes —
// the state file: through the real file system, or, in tests, through a wrapper that fails
// a chosen write as a full disk does. Each MigrationFolder names the one it writes through.
//
// Any thread: implementations take care of their own state.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace quarn::prod {

class MigrationFiles {
 public:
  virtual ~MigrationFiles() = default;
  // Replaces `file` whole (core/atomic_file.h): a reader sees the old content or the new,
  // and a crash leaves one of the two. Throws quarn::Error; the file is then as it was.
  virtual void replace_whole(const std::filesystem::path& file, std::string_view content,
                             mode_t mode) = 0;
};

// The real file system; lives as long as the process.
MigrationFiles& system_migration_files();

}  // namespace quarn::prod
