// Replaces a file by a copy of another without ever writing into the file it replaces: the
// bytes go into a new private file beside the target, which then takes the target's name.
// A hard link to the old target (anywhere) keeps the old content.
#pragma once

#include <sys/stat.h>

#include "privileged/file_handle.h"

namespace quarn::privileged {

// Copies the open regular file `source` (its status `info`) to `target`, with the source's
// permission bits as a plain cp gives them (no set-id bits, the umask applied). The new
// file is synced before the rename, and the target's folder after it, so that the copy
// stands under the target's name on disk before the caller removes anything; on any
// failure the new file is removed and the target is left as it was. Throws
// OperationFailure.
void replace_with_copy(const UniqueFd& source, const struct stat& info, const FolderEntry& target);

// Makes the names in the open folder `folder` (a rename or unlink in it) durable. It is
// called once the rename or unlink has happened, so a failure cannot undo it and does not
// make the move a failed one (its caller would then believe the file still at its old
// name): it is written to standard error, naming `shown`, and the work goes on.
void sync_folder(const UniqueFd& folder, const std::string& shown);

}  // namespace quarn::privileged
