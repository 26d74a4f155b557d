// The public key installers must be signed with, read from a file only root can change:
// a key the service account could replace would let anyone who takes over the service
// account sign their own installer. The key lives at a fixed path (kUpdateKeyFile, never
// one the service account's info.json names), and every folder on the way to it is
// checked as it is opened, from "/" down, so that no folder above it can be swapped.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace quarn::update {

// The key file's PEM text. `file` must be an absolute path without "." or ".."; each
// folder on it must be a folder (not a link) owned by root or `owner` and not writable by
// group or others (unless it has the sticky bit, as /tmp: then only an entry's owner may
// rename it, and the entries below are checked in turn); the file must be a regular file
// (not a link) owned by `owner` and not writable by group or others. Throws quarn::Error
// with the reason, e.g. "The update key /etc/quarn/update-key.pem is writable by group or
// others" or "The update key /srv/k/key.pem is in /srv/k, which is owned by uid 1001".
std::string read_signing_key(const std::filesystem::path& file, uid_t owner = 0);

}  // namespace quarn::update
