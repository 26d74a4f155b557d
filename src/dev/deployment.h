// A deployment of a module's new version to a production server by data migration, as a
// background operation of the development handler: the development file is cloned into
// <QUARN_HOME>/clones/<migration id>/, the production server is signed in to, and the
// production handler is driven through the migration (remote_migration.h). Every step
// reaches the engine's activity log and the migration record; after success the production
// file's engine record takes the new version.
//
// Whatever fails, the activity log ends with "Error updating {file} on {server}: {e}"
// (every secret of the payload masked) and the migration record with the last code read
// and "Update Error" (71 and 73 keep their own texts). Each deployment ends with a line
// telling how long the production file was out of service.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/activity_log.h"
#include "core/console.h"
#include "dev/deployment_records.h"
#include "dev/module_manager.h"
#include "engine/engine_manager.h"
#include "fms/server_manager.h"

namespace quarn::dev {

// What a deployment reaches the outside through besides the production handler's API.
struct DeploymentSeams {
  // Leaves a clone of the module's file named `clone_name` in `folder`.
  std::function<void(const ModuleManager& module, const std::filesystem::path& folder,
                     const std::string& clone_name, ActivityLog& activity)>
      clone;
  // The production server, signed in to and found running; its console lines go through
  // `printer`, with `quoted_secrets` (the payload's) masked where they quote a reply.
  std::function<fms::ServerManager(fms::ServerFields fields, ConsolePrinter printer,
                                   std::vector<std::string> quoted_secrets)>
      production_server;
};

// The clone through fmsadmin and the production server through the HTTP client of
// `services` (borrowed).
DeploymentSeams system_deployment_seams(const services::Common& services);

// `deploy_and_update`: the whole deployment described by `json_payload` for the module's
// development file. Throws the error that ended it, after reporting it.
void deploy_and_update(const ModuleManager& module, const nlohmann::ordered_json& json_payload,
                       ActivityLog& activity, DeploymentRecords& records,
                       const DeploymentSeams& seams);

// As above with the operation's engine session and the real seams.
void deploy_and_update(const ModuleManager& module, const nlohmann::ordered_json& json_payload,
                       engine::EngineManager& engine);

// `rehearse_deployment`: what the deployment described by `json_payload` would do, without
// doing it: the module cloned, the migration created and the clone uploaded as a
// deployment does, then the production handler's rehearsal started and read every poll
// pause until it ends. Its summary lines go to the activity log as INFO, then REPORT
// "Rehearsal of {file} on {server}: the data migration took {t} s; the production file
// would be out of service for about {p} s" (whole seconds) or ERROR "Rehearsal of {file} on
// {server} failed: {error}" (every secret of the payload masked). Never closes, moves, runs
// or kills anything, and writes nothing to the engine's migration records. Throws the
// error that ended it, after reporting it.
void rehearse_deployment(const ModuleManager& module, const nlohmann::ordered_json& json_payload,
                         ActivityLog& activity, const DeploymentSeams& seams);

// As above with the operation's engine session and the real seams.
void rehearse_deployment(const ModuleManager& module, const nlohmann::ordered_json& json_payload,
                         engine::EngineManager& engine);

}  // namespace quarn::dev
