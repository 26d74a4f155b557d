// Hosted files of the simulated server: which files lie in Data/Databases, their ids,
// status words ("Normal", "Closed", "Opening", "Closing"), connected clients, and the
// status table that `fmsadmin STATUS FILE` and `LIST FILES -s` print. Works on a State
// inside a World transaction; no locking of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "world.h"

namespace quarn::sim {

struct StatusRow {
  std::string id;
  std::string file;  // as hosted, blanks included
  int clients = 0;
  std::string size;  // one word: "4K", "1.8M"
  std::string status;
  std::vector<std::string> privileges;
  bool encrypted = false;
};

// Makes the hosting section match Data/Databases: new files appear closed with a new id,
// vanished files are dropped.
void sync_hosting(State& state, const std::filesystem::path& databases);

// The hosted name for `given` (a name with or without ".fmp12", or a file id), or nothing.
std::optional<std::string> find_hosted(const State& state, const std::string& given);

// The status word of a file, with any injected transitional state (which counts one read).
std::string read_status(State& state, const std::string& name);

// The status row of one file; throws quarn::Error when it cannot be read.
StatusRow status_row(State& state, const std::filesystem::path& databases, const std::string& name);

// Header row and one row per file, columns padded.
std::string format_status_table(const std::vector<StatusRow>& rows);

// "4K", "1.8M", "2.1G": a file size as FileMaker's status shows it.
std::string format_size(std::uintmax_t bytes);

// The subfolder name of a backup made at `epoch` (server's local time):
// "Backup_2026-01-31_134507".
std::string backup_folder_name(long long epoch);

}  // namespace quarn::sim
