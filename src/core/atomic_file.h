// Replacing a file's content whole, so that a reader (another thread or process) sees
// either the old file or the new one, never a part of either, and a crash leaves one of
// the two in place.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace quarn {

// Writes `content` to `file` whole: a temporary file is created exclusively beside it
// (same folder, so the rename stays on one file system) with `mode` (the process umask
// applies, as for any new file), filled, synced, renamed over `file`, and the folder is
// synced so that the rename itself survives a crash. The temporary file is removed on any
// failure before the rename. Throws quarn::Error naming the file, the step that failed and
// the system's reason.
//
// When `file` is a symbolic link, the link itself is replaced by a regular file and what
// it pointed to stays untouched. The file's owner and mode are those of the new file,
// never copied from the old one. Safe to call from several threads and processes at once;
// the last rename wins.
void replace_file_whole(const std::filesystem::path& file, std::string_view content, mode_t mode);

}  // namespace quarn
