// The public key installers must be signed with, read from a file only root can change:
// a key the service account could replace would let anyone who takes over the service
// account sign their own installer.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace quarn::update {

// The key file's PEM text. The file must be a regular file (not a link) owned by `owner`
// and writable by nobody else (no group or other write bit). Throws quarn::Error with the
// reason, e.g. "The update key /etc/quarn/update-key.pem is writable by group or others".
std::string read_signing_key(const std::filesystem::path& file, uid_t owner = 0);

}  // namespace quarn::update
