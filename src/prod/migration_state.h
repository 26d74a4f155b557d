// The migration state file's content, read once into types: the payload part the
// migration was created with, and the run record only the handler writes into its
// `migration` object. State files are read through state_file.h; this file only says what
// they hold and how a changed run record is written back.
//
// Writing back keeps the file as it was except for the members that changed: a member
// keeps its place, a new one goes to the end of `migration`, a cleared one is removed. So
// the file reads exactly as the handler has always written it.
//
// Plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "fms/fmsadmin.h"

namespace quarn::prod {

// What the supervising thread writes down about the migration tool, so that a kill or a
// recovery in another process can find it (and tell it from a later process that reuses
// its id) and knows how it ended.
struct ToolRecord {
  std::optional<int64_t> pid;         // tool_pid
  std::optional<int64_t> start_time;  // tool_start_time, as the system counts it
  std::optional<int64_t> exit_code;   // tool_exit_code; a signal as its negative

  bool operator==(const ToolRecord&) const = default;
};

// The tool members of a JSON object (the state's `migration`, the rehearsal's record);
// members that are missing or not whole numbers are absent.
ToolRecord tool_record_in(const nlohmann::ordered_json& object);

// The members of `migration` that only the handler writes. Times are whole seconds since
// the Unix epoch.
struct RunRecord {
  // About one run: a new run starts without them.
  std::optional<int> status;
  std::optional<std::string> status_message;
  std::optional<int64_t> started_at;  // when the tool was started
  ToolRecord tool;
  // Set just before the migrated file is moved to the production path; cleared once the
  // previous file is back there. With it set and the target gone from the folder, the file
  // at the production path is the migrated one; without it, a file there is someone else's.
  bool target_moved = false;
  // Set just before the previous file is moved back. With it set and the source copy gone
  // from the folder, the file at the production path is the previous one, whatever
  // target_moved says.
  bool returning_previous = false;
  // The previous file is back at the production path and open.
  bool previous_back = false;

  // About the migration's files: a new create starts without them, a run does not.
  // Which file the move-source step put into the folder: "{device}:{inode}".
  std::optional<std::string> source_copy_id;
  // When the production file went out of service and came back.
  std::optional<int64_t> out_of_service_at;
  std::optional<int64_t> back_in_service_at;

  bool operator==(const RunRecord&) const = default;

  // Forgets what an earlier run wrote, keeping the records about the files.
  void forget_run();
  // The tool's pid and start time (none when it could not be read: the tool is then found
  // by the process list); an exit code of an earlier start goes.
  void tool_started(int64_t pid, std::optional<int64_t> start_time);
  // The production file was closed for the migration at `now`.
  void out_of_service(int64_t now);
  // The previous file is back and open: the migrated file no longer stands in its place.
  void previous_file_back();
};

// The names of every member of `migration` that RunRecord holds: a payload never sets
// them.
inline constexpr std::string_view kRunRecordMembers[] = {
    "status",          "status_message", "started_at",        "tool_pid",
    "tool_start_time", "tool_exit_code", "target_moved",      "returning_previous",
    "previous_back",   "source_copy_id", "out_of_service_at", "back_in_service_at"};

// The post-migration script the payload asks for (migration.post_script); members that are
// missing or of another kind read as empty or false.
struct PostScript {
  bool enabled = false;
  std::string name;
  std::string param_type;
  std::string params;
  bool revert_on_failure = false;
};

class MigrationState {
 public:
  // Reads the run record out of `document`, the parsed state file.
  explicit MigrationState(nlohmann::ordered_json document);

  // The file as it was read: the status reply shows it (masked), and the payload rules
  // both roles share read it.
  const nlohmann::ordered_json& document() const { return document_; }

  // The payload part. Members create checked: a missing one or one of another kind throws
  // quarn::Error as migration_protocol::payload_text does.
  std::string prod_file_name() const;
  std::filesystem::path production_path(std::string_view file_type) const;
  fms::AdminCredentials admin() const;
  int64_t max_duration_minutes() const;
  // Members read as empty or false when missing or of another kind.
  std::optional<std::string> ear_key() const;  // none when the file is not encrypted
  std::string prod_file_account() const;
  std::string prod_file_password() const;
  PostScript post_script() const;
  bool auto_delete_source() const;

  RunRecord run;

  // The document with `run` written back into it, changing only what differs from the
  // record as it was read.
  nlohmann::ordered_json written() const;

 private:
  nlohmann::ordered_json document_;
  RunRecord read_run_;
};

// A plain file's device and inode, which tell it from any other file standing under the
// same name later; nothing when no plain file stands at `file`.
std::optional<std::string> file_id_of(const std::filesystem::path& file);

}  // namespace quarn::prod
