// What follows the migration tool on the production handler: put the migrated file in
// the production file's place and open it, run the post-migration script, keep or drop
// the copy of the previous file — and, when anything fails or the migration is canceled,
// return the previous file to its place and open it again.
//
// Every operation takes the migration's folder and reads the rest from its state file, so
// it works in whichever worker process calls it; the caller holds the active lock. None of
// them ever replaces a file at the production path that is not the migrated file, and a
// status that says the previous file is back (79) is written only when it is.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "prod/migration_folder.h"
#include "prod/migration_services.h"
#include "prod/state_file.h"

namespace quarn::prod {

// The files of one migration, from its state file.
struct MigrationPlaces {
  std::filesystem::path source_copy;   // the previous file while it is out of service
  std::filesystem::path target;        // the migrated file the tool writes
  std::filesystem::path production;    // where FileMaker Server hosts the file
  std::string file_name;               // the hosted name
  std::optional<std::string> ear_key;  // none when the file is not encrypted
  fms::AdminCredentials admin;         // the server's administrator
  bool target_moved = false;           // the migrated file's move was recorded
  bool returning_previous = false;     // the previous file's return was recorded as begun
};

// Whether the file at the production path is the migrated file: its move was recorded
// and the target has left the folder. Any other file there is never closed, replaced or
// opened by a migration.
bool migrated_file_in_place(const MigrationPlaces& places);

// Whether the previous file's return got as far as its move: the return was recorded as
// begun and the source copy has left the folder. The file at the production path is then
// the previous one.
bool previous_file_moved_back(const MigrationPlaces& places);

MigrationPlaces migration_places(const Settings& settings, const MigrationFolder& folder,
                                 const MigrationState& state);

// Opens the production file and records that it is back in service (a record that cannot
// be written is only logged: it never undoes the opening). Throws the opening failure,
// recording nothing.
void open_production_file(MigrationServices& services, const MigrationFolder& folder,
                          const MigrationPlaces& places, int attempts);

// `move_target_back`: the migrated file moved to the production path (never over a file
// standing there), made hostable and opened; status 90 when no script follows. The move
// is recorded in the state file first, so that a target an earlier attempt already moved
// into place is known as such (migrated_file_in_place). False when it cannot be moved, or
// once a return of the previous file has begun; an opening failure is thrown.
bool move_target_back(MigrationServices& services, const MigrationFolder& folder);

// Whether the previous file is back in place, and if not, a text saying where it is.
struct FileReturn {
  bool back = false;
  std::string whereabouts;
};

// `move_original_source_back`: the previous file returned to the production path and
// opened. The migrated file standing there (migrated_file_in_place) is closed with force
// first and must be closed before it is replaced; any other file standing there is left
// alone, and the return fails saying where the previous file is kept. With no source copy
// in the folder, a file at the production path that is not the migrated file is the
// previous one, already returned (or never moved), and is opened. An opening failure is
// thrown. The return is recorded as begun before the move and as done
// (migration.previous_back) once the file is open.
FileReturn return_previous_file(MigrationServices& services, const MigrationFolder& folder);

// return_previous_file, then clean_on_failure — also when the return fails or throws:
// what a canceled or failed migration leaves.
FileReturn return_previous_file_and_clean(MigrationServices& services,
                                          const MigrationFolder& folder);

// `clean_on_failure`: deletes the target, if any.
void clean_on_failure(const MigrationFolder& folder);

// `delete_source`: deletes the source copy; false when there was none.
bool delete_source(const MigrationFolder& folder);

// `run_post_migration_script`: the script through OData on the local server, within the
// script time limit (a time-out is a failure): (success, message). A failure of the
// handler or a reply that is not the JSON expected is a failed script, never thrown.
std::pair<bool, std::string> run_post_migration_script(MigrationServices& services,
                                                       const MigrationFolder& folder);

// `post_migration_steps`: everything after a successful tool run. Errors are thrown.
void post_migration_steps(MigrationServices& services, const MigrationFolder& folder);

// A failed migration's ending: the previous file returned, the target deleted, then
// `code` with `message` — or, when the previous file could not be returned, 70 with
// `message` and where the previous file is. Writes only from a status `from` allows. When
// the returned file would not open, the status is 70 with `message` and "The previous
// file is back at {production path} but could not be opened: {e}.", and the opening
// failure is thrown after it is written. A kill that came first (73) keeps its status,
// whose text then says where the previous file is, as after the kill's own return.
void revert_with_status(MigrationServices& services, const MigrationFolder& folder,
                        const LeavingFrom& from, int code, const std::string& message);

// The statuses the last resort of a supervising thread (or of the recovery standing in for
// it) may write its outcome over: before the run, 51, 52, and the 70 of a return that failed
// on the way there (its text said where the file was then; once the last resort has
// returned the file, its status must say so).
LeavingFrom last_resort_may_leave();

// What a kill writes first and once the previous file is back and open.
inline constexpr const char* kCancelingText =
    "Migration was canceled by the user; the previous file is being returned.";
inline constexpr const char* kCanceledText = "Migration was canceled by the user.";

// A canceled migration's return of the previous file, with the status 73 telling where
// the file is: "Migration was canceled by the user." once it is back and open; otherwise
// where it is kept, or — when it is back but will not open, the failure then thrown — that
// it is out of service.
FileReturn finish_canceled_return(MigrationServices& services, const MigrationFolder& folder);

// `message` with a sentence after it: a full stop ends the message, the sentence begins
// with a capital letter.
std::string followed_by(std::string message, const std::string& sentence);

// The texts of 94 and 79 for a post-migration script that failed with `message`.
std::string script_failed_text(const std::string& message);
std::string script_reverted_text(const std::string& message);

// `is_stalled_migration_succeeded`: the log's last line contains "End" and a line
// contains "== Summary ==".
bool is_stalled_migration_succeeded(const MigrationFolder& folder);

}  // namespace quarn::prod
