#include "prod/migration_create.h"

#include <optional>

#include "core/errors.h"
#include "migration_protocol/migration_status.h"
#include "prod/payload_checks.h"
#include "prod/rehearsal.h"
#include "prod/state_file.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The folder's entry in the migrations folder is synced at once: a power loss must not take
// back a folder that the production file is about to be moved into.
void make_private_folder(const MigrationFolder& folder) {
  folder.files().make_folder(folder.path(), kPrivateFolderMode);
  folder.files().sync_folder(folder.path().parent_path());
}

bool is_source_copy_name(const fs::path& entry) {
  return entry.filename().string().ends_with("_source.fmp12");
}

// The privileged helper copies a file across file systems under this name beside its
// place before renaming it there: after a power loss the copy may stand only here.
bool is_helper_copy_name(const fs::path& entry) {
  return entry.filename().string().starts_with(".quarn-copy-");
}

// A source copy may go only when the folder's own records say it is the previous version:
// the migration finished (90 to 99) with its migrated file moved to the production path
// after this very copy was taken out of service (the recorded source copy), no return of
// the previous file begun, and a file stands at the production path again. Any other copy
// may be the only copy of a production version.
bool source_copy_may_go(const MigrationFolder& folder, const fs::path& copy,
                        std::string_view file_type) {
  try {
    const MigrationState state = read_migration_state(folder);
    const RunRecord& run = state.run;
    return run.status && migration_protocol::is_finished(*run.status) && run.target_moved &&
           !run.returning_previous && is_recorded_source_copy(state, copy) &&
           plain_file_at(state.production_path(file_type));
  } catch (const Error&) {
    return false;  // a state that cannot be read tells nothing: keep the copy
  }
}

void refuse_if_only_copy(const MigrationFolder& folder, std::string_view file_type) {
  if (const std::optional<fs::path> copy = only_copy_in(folder, file_type)) {
    throw Error("Migration " + folder.id() + " holds the only copy of the production file (" +
                copy->string() + "); it cannot be created again until that file is back in place.");
  }
}

// Removes everything but the lock files, on which other holders and waiters meet.
void empty_folder(const MigrationFolder& folder) {
  for (const fs::path& entry : folder.files().list(folder.path())) {
    if (entry == folder.state_lock_file() || entry == folder.active_lock_file()) continue;
    folder.files().remove(entry);
  }
}

}  // namespace

std::optional<fs::path> only_copy_in(const MigrationFolder& folder, std::string_view file_type) {
  for (const fs::path& entry : folder.files().list(folder.path())) {
    const bool may_hold_a_copy =
        is_helper_copy_name(entry) ||
        (is_source_copy_name(entry) && !source_copy_may_go(folder, entry, file_type));
    if (may_hold_a_copy) return entry;
  }
  return std::nullopt;
}

void create_migration_folder(const MigrationFolder& folder, const Json& payload,
                             std::string_view file_type) {
  check_payload(payload, file_type);
  refuse_production_folder_inside(payload, file_type, folder.handler_home());
  make_private_folder(folder);
  const std::optional<ActiveLock> active = ActiveLock::try_take(folder);
  if (!active) {
    throw Error("Migration " + folder.id() + " is still in progress and cannot be created again.");
  }
  const StateLock state_lock(folder);
  refuse_if_only_copy(folder, file_type);
  // Emptying the folder would lose the record of a rehearsal whose worker died: its tool,
  // still running, would never be stopped, and its copy of the live data never removed.
  if (rehearsal_runs(folder)) {
    throw Error("Migration " + folder.id() +
                " has a rehearsal that has not ended: read its rehearsal (which ends one whose "
                "worker died) and create it again.");
  }
  empty_folder(folder);
  StateStore(folder).create(payload_to_store(payload));
}

}  // namespace quarn::prod
