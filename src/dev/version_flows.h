// The version flows of a module, each run as a background operation on a checked module
// manager and reported to the engine's activity log:
//
// - commit: a copy of the hosted file kept as a version file in the commits folder, and
//   the version recorded in the engine;
// - branch: a commit on the new branch, then a hosted copy under the branched name that
//   the engine learns of, links to the branch, and that is opened;
// - release: a version file copied over a hosted target, which is then reopened.
//
// Never overwrites a version file or a hosted file it did not mean to replace, and never
// reports success for a version the engine did not record or a copy it did not link.
// One object serves one operation on one thread; the branch ends every Admin API session
// it opens.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "dev/module_manager.h"
#include "dev/server_files.h"
#include "engine/engine_manager.h"
#include "fms/server_manager.h"
#include "services/services.h"
#include "versioning/commit.h"

namespace quarn::dev {

class VersionFlows {
 public:
  // Works on a copy of `module`'s fields with the settings, runner, clock and HTTP client of
  // `services`, whose referents outlive it.
  VersionFlows(const ModuleManager& module, const services::Common& services,
               const BackupSeams& seams = {});

  // `make_commit` (COMMIT_FILE). Ends normally, also after a failure, which it reports as
  // "Error commiting {module_name}: {e}".
  void make_commit(const nlohmann::ordered_json& json_payload, engine::EngineManager& engine);

  // `branch` (BRANCH_FILE). A failed commit does not stop it; any later failure is reported
  // as "Error branching {file_path}: {e}" and passed on.
  void branch(const nlohmann::ordered_json& json_payload, engine::EngineManager& engine);

  // `release` (RELEASE_FILE). A failure is reported as "Error releasing {file_name}: {e}"
  // and passed on.
  void release(const nlohmann::ordered_json& json_payload, engine::EngineManager& engine);

  // The commit as made: with a new hash when the version file name of the first was taken.
  const std::optional<versioning::Commit>& commit() const { return commit_; }

 private:
  struct ReleaseTarget {
    std::filesystem::path folder;
    std::string name;
  };

  const ModuleFields& fields() const { return module_.fields(); }
  fms::AdminCredentials admin() const;
  // Refuses a file, module or branch name that is not one plain path component, and a file
  // folder that climbs out with "..".
  void check_module_names() const;
  // Checks the names a version file is made of and returns a name no file has yet.
  std::string free_version_file_name();
  // Checks the names the branched file is made of; refuses one that is hosted already.
  std::string checked_branched_file_name() const;
  void refuse_existing_hosted_file(const std::string& name) const;
  void open_module_when_closed();
  void copy_to_hosted_files(const std::string& branched, engine::EngineManager& engine);
  void link_and_open_branched_file(const std::string& branched, fms::AdminSession& admin_session,
                                   engine::EngineManager& engine);
  ReleaseTarget checked_release_target() const;

  ModuleManager module_;
  services::Common services_;
  ServerFiles files_;
  std::optional<versioning::Commit> commit_;
  std::optional<fms::ServerManager> server_;
};

// The release target's local folder: every FileMaker path prefix removed, and one trailing
// separator ("/" or the system's own) when there is one.
std::string release_target_folder(const std::string& merge_filepath, const OsSettings& os);

}  // namespace quarn::dev
