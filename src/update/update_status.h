// `get_update_status`: an update's progress as its installer wrote it into the update
// folder, its `update.json` with the member `log` set to the installer's log without
// colour codes.
#pragma once

#include <cstddef>
#include <string>

#include "core/settings.h"
#include "update/update_reply.h"

namespace quarn::update {

// The part of a log a status reply carries: its last MiB, the latest progress.
inline constexpr size_t kMaxLogBytes = size_t{1024} * 1024;
// update.json describes one update's state; a larger one is refused.
inline constexpr size_t kMaxStatusFileBytes = size_t{1024} * 1024;

// 400 for an id that is no UUID, 404 for an unknown id or a folder without a ".log" file,
// 500 without update.json or for a file that cannot be read or parsed, else 200 and the
// object of update.json with its `log`. Never throws.
UpdateReply get_update_status(const Settings& settings, const std::string& update_id);

}  // namespace quarn::update
