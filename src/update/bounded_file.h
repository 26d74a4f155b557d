// Reading files of the update folder and the signing key without trusting what stands at
// their path: a symbolic link at the last part is never followed, a FIFO never blocks the
// request, and no more than a bound is read, however large the file has grown.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/unique_fd.h"

namespace quarn::update {

// Opens `file` for reading (O_NOFOLLOW, O_NONBLOCK). Throws quarn::Error
// "Cannot open {file}: {reason}".
UniqueFd open_without_following(const std::filesystem::path& file);

// Up to `max_bytes` from the descriptor's position on. Throws quarn::Error
// "Cannot read {file}: {reason}".
std::string read_up_to(int fd, size_t max_bytes, const std::filesystem::path& file);

}  // namespace quarn::update
