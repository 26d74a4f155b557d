/*
 * Carries out a module's commit, branch and release: names are checked first, then the file is
 * copied through the backup helpers, opened or closed through fmsadmin, and the outcome logged.
 * The branch runs the commit as its first step and goes on to host, register, link and open the
 * copy. The flows share commit_ and server_, which are optional, so each flow calls
 * require_attributes before it dereferences the one it needs. The commit may replace commit_, and
 * what follows must read that member, not the module's fields.
 */
#include "dev/version_flows.h"

#include <string_view>

#include "core/errors.h"
#include "core/file_names.h"
#include "dev/request_checks.h"
#include "engine/commit_records.h"
#include "engine/file_records.h"
#include "fms/hosted_file_status.h"

namespace quarn::dev {
namespace {

using Json = nlohmann::ordered_json;

// How often a commit draws a hash before it gives up finding a free version file name; two
// short hashes in a row that name existing versions already say something is wrong.
constexpr int kHashDraws = 5;

// The Admin API's code for a login refused because the server has no session left.
constexpr std::string_view kTooManyAdminSessions = "956";

// An absent id becomes JSON null, which commit_field_data in turn sends as an empty text.
Json id_or_null(const std::optional<EngineId>& id) { return id.value_or(nullptr); }

// Anything at `path`, even a dangling link or an entry that cannot be read, takes the name.
bool is_taken(const std::filesystem::path& path) {
  // With an error code the call does not throw, and an entry that cannot be read gives a type
  // other than not_found, so it counts as taken. A missing parent folder gives not_found, so the
  // name counts as free.
  std::error_code unreadable;
  // symlink_status looks at the link itself; following it would report a dangling link as
  // not_found and give its name away.
  return std::filesystem::symlink_status(path, unreadable).type() !=
         std::filesystem::file_type::not_found;
}

// Rebuilds the commit from its own fields with both hashes removed, so that the new object gets
// fresh ones while message, author, tag and the rest carry over.
versioning::Commit with_new_hash(const versioning::Commit& commit) {
  versioning::CommitFields fields = commit.fields();
  fields.commit_hash.reset();
  fields.commit_hash_short.reset();
  return versioning::Commit(std::move(fields));
}

}  // namespace

// commit_ is a copy apart from the one inside module_: a new hash drawn later changes commit_
// alone, and fields().commit keeps the first one.
VersionFlows::VersionFlows(const ModuleManager& module, const services::Common& services,
                           const BackupSeams& seams)
    : module_(module),
      services_(services),
      files_(services, seams),
      commit_(module.fields().commit),
      server_(module.fields().server) {}

// Dereferences server_ unchecked, so a flow may call this only after requiring "server".
fms::AdminCredentials VersionFlows::admin() const {
  return {server_->fields().admin_username, server_->fields().admin_password};
}

void VersionFlows::make_commit(const Json&, engine::EngineManager& engine) {
  try {
    module_.require_attributes(
        {"server", "file_name", "file_path", "module_name", "branch_name", "commit"});
    // Settled before the log line, since the search may replace commit_ and the line quotes the
    // short hash that the file will really carry.
    const std::string version_file = free_version_file_name();
    engine.log("INFO", "Committing " + *fields().file_name + " on branch " + *fields().branch_name +
                           " [" + *commit_->fields().commit_hash_short + "]...");
    // The copy comes before the record: when the backup throws, the engine is not told of a
    // version that has no file.
    files_.backups.backup_fmp12(admin(), *fields().file_path, *fields().file_name,
                                commits_folder(services_.settings), version_file, engine,
                                commit_->wants_clone());
    // A failure comes back as a text, not an exception; throwing it here skips the REPORT line and
    // takes the same way out as a failed backup.
    if (const auto failure = engine::create_commit_in_engine(id_or_null(fields().module_id),
                                                             id_or_null(fields().branch_id),
                                                             commit_->fields(), engine)) {
      throw Error("The engine did not record the version: " + *failure);
    }
    engine.log("REPORT", "Created new version of " + *fields().file_name);
  } catch (const Error& e) {
    // The module name may be the very attribute that was missing, hence the fallback text. The
    // error ends here and is not thrown again, which is what lets a branch continue after a failed
    // commit.
    engine.log("ERROR",
               "Error commiting " + fields().module_name.value_or("None") + ": " + e.what());
  }
}

// These names become parts of paths, so they are checked before a path is joined. The four fields
// are dereferenced unchecked and must have been required by the flow.
void VersionFlows::check_module_names() const {
  check_file_name("file.name", *fields().file_name);
  check_folder_path("file.path", *fields().file_path);
  check_file_name("module.name", *fields().module_name);
  check_plain_name("branch.name", *fields().branch_name);
}

std::string VersionFlows::free_version_file_name() {
  check_module_names();
  const std::filesystem::path folder = commits_folder(services_.settings);
  // With kHashDraws at 5, taken names on draws 1 to 4 each lead to a new hash, and a taken name on
  // draw 5 throws: five names tried, four hashes replaced at most.
  for (int draw = 1;; ++draw) {
    const std::string short_hash = commit_->fields().commit_hash_short.value_or("");
    // Checked on every draw, because the hash becomes part of the file name just as the module and
    // branch names do.
    check_plain_name("commit.hash_short", short_hash);
    std::string name =
        versioning::version_file_name(*fields().module_name, *fields().branch_name, short_hash);
    if (!is_taken(folder / name)) return name;
    if (draw == kHashDraws) throw Error(name + " already exists");
    // Stored in the member, not a local, so that the engine record and commit() carry the same
    // hash as the version file.
    commit_ = with_new_hash(*commit_);
  }
}

void VersionFlows::branch(const Json& json_payload, engine::EngineManager& engine) {
  // Signs out when the branch ends, however it ends, if the branch signed in.
  std::optional<fms::AdminSession> admin_session;
  try {
    module_.require_attributes({"server", "file_path", "file_name", "branch_name", "module_name"});
    // Comes before the commit, so a branched name that is already hosted ends the flow before a
    // version is made.
    const std::string branched = checked_branched_file_name();
    engine.log("INFO",
               "Branching " + *fields().file_name + " on branch " + *fields().branch_name + "...");
    // Reports its own errors without passing them on. It also requires "commit", which the branch
    // itself does not, so a module without one gets an ERROR line here and is still branched.
    make_commit(json_payload, engine);
    open_module_when_closed();
    copy_to_hosted_files(branched, engine);
    // The session is created only at this point and lives in the optional outside the try, so it
    // is still there while the catch writes its lines, and an earlier failure has none to end.
    link_and_open_branched_file(branched, admin_session.emplace(server_->admin_session()), engine);
    engine.log("REPORT", "Branched " + *fields().file_name);
  } catch (const Error& e) {
    // Adds a line that names the cause; the general line below is written as well, and the
    // original error is passed on.
    if (e.refused_with_code(kTooManyAdminSessions)) {
      engine.log("ERROR", "Maximum number of Admin API sessions exceeded");
    }
    engine.log("ERROR", "Error branching " + fields().file_path.value_or("None") + ": " + e.what());
    throw;
  }
}

std::string VersionFlows::checked_branched_file_name() const {
  check_module_names();
  std::string branched = branched_file_name(*fields().module_name, *fields().branch_name);
  refuse_existing_hosted_file(branched);
  return branched;
}

// Uses is_taken, so a dangling link or an unreadable entry in the hosted folder also refuses the
// name.
void VersionFlows::refuse_existing_hosted_file(const std::string& name) const {
  if (is_taken(hosted_files_folder(services_.settings) / name)) {
    throw Error(name + " already exists");
  }
}

// Acts on the closed status alone; with any other status the module is left as it is.
void VersionFlows::open_module_when_closed() {
  if (module_.fmp12_status() == fms::kStatusClosed) {
    files_.fmsadmin.open_fmp12(admin(), *fields().file_name, fields().encryption_key);
  }
}

void VersionFlows::copy_to_hosted_files(const std::string& branched,
                                        engine::EngineManager& engine) {
  // Asked again: the commit before may have taken minutes, and a backup replaces its target.
  refuse_existing_hosted_file(branched);
  const std::filesystem::path folder = hosted_files_folder(services_.settings);
  files_.backups.backup_fmp12(admin(), *fields().file_path, *fields().file_name, folder, branched,
                              engine);
  // A closed module is copied by root: the copy must belong to the server to be hosted.
  files_.privileged.set_fmserver_fmsadmin_permissions(folder / branched);
}

void VersionFlows::link_and_open_branched_file(const std::string& branched,
                                               fms::AdminSession& admin_session,
                                               engine::EngineManager& engine) {
  engine.log("INFO", "Authenticating with dev server...");
  admin_session.sign_in();
  const fms::ServerFields& server = server_->fields();
  const Json server_id = server.server_id ? Json(*server.server_id) : Json(nullptr);
  // The refresh must come before the lookup below: the copy is new on the server, and the engine
  // has to learn of it before it can give a record id for it.
  engine::refresh_files_in_engine(server_id, server.url, admin_session.token().value_or(""),
                                  engine);
  const std::string record_id = engine::get_file_record_id(server_id, branched, engine);
  // The reason for a failed link is kept, not thrown at once, so that the opening below still
  // takes place.
  const std::optional<std::string> unlinked = engine::link_file_to_branch(
      record_id, id_or_null(fields().module_id), id_or_null(fields().branch_id), branched, engine);
  engine.log("INFO", "Opening " + branched + "...");
  files_.fmsadmin.open_fmp12(admin(), branched, fields().encryption_key);
  // The copy is hosted and open either way; without its link there is no branch.
  if (unlinked) throw Error("Could not link " + branched + " to its branch: " + *unlinked);
}

void VersionFlows::release(const Json&, engine::EngineManager& engine) {
  // Read outside the try so that the catch can use it, also when the missing file name is itself
  // the error.
  const std::string file_name = fields().file_name.value_or("None");
  try {
    module_.require_attributes({"server", "file_name", "file_path", "commit"});
    // Both source and target are checked before the target is closed, so a bad name leaves the
    // hosted file running.
    const ReleaseTarget target = checked_release_target();
    engine.log("INFO", "Releasing " + file_name + "...");
    engine.log("INFO", "Closing " + target.name + "...");
    // The copy below goes over this file, so the flow stops unless the server has let go of it.
    if (!files_.fmsadmin.close_fmp12(admin(), target.name)) {
      throw Error(target.name + " could not be closed");
    }
    files_.backups.copy_file(*fields().file_path, file_name, target.folder, target.name, engine);
    // The copy is made by root: it must belong to the server to be hosted again.
    files_.privileged.set_fmserver_fmsadmin_permissions(target.folder / target.name);
    engine.log("INFO", "Opening " + target.name + "...");
    files_.fmsadmin.open_fmp12(admin(), target.name, fields().encryption_key);
    engine.log("REPORT", "Released " + file_name);
  } catch (const Error& e) {
    engine.log("ERROR", "Error releasing " + file_name + ": " + e.what());
    throw;
  }
}

// The module's file fields name the source, the commit's merge fields the target. The folder is
// checked as it was given, before release_target_folder strips it.
VersionFlows::ReleaseTarget VersionFlows::checked_release_target() const {
  check_file_name("file.name", *fields().file_name);
  check_folder_path("file.path", *fields().file_path);
  const versioning::CommitFields& commit = commit_->fields();
  const std::string name = commit.merge_filename.value_or("");
  check_file_name("release.target.file.name", name);
  const std::string folder = commit.merge_filepath.value_or("");
  check_folder_path("release.target.file.path", folder);
  return {release_target_folder(folder, services_.settings.os), name};
}

std::string release_target_folder(const std::string& merge_filepath, const OsSettings& os) {
  std::string folder = fms::local_folder(merge_filepath, os.file_type);
  // A folder of its own, never the root: "/" names no target folder.
  if (folder.size() > 1 && (folder.back() == '/' || folder.back() == os.separator)) {
    // One separator goes at most: "/srv/dev/" becomes "/srv/dev" and "/srv/dev//" becomes
    // "/srv/dev/", while "/" has size 1 and stays whole.
    folder.pop_back();
  }
  return folder;
}

}  // namespace quarn::dev
