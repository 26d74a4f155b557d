// The two project operations the development API queues: adding a project to the catalog
// and deleting one, which first detaches the project's files from their branches and
// modules in the engine. Endpoints build one manager per request (which loads the
// catalog, creating it when missing) and queue one of its operations; a pool thread then
// runs it with the request body and the operation's engine session.
//
// Every change of the catalog holds the CatalogLock from reading to writing, so changes
// from the pool threads and worker processes of the service follow one another.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "dev/module_manager.h"
#include "dev/project_catalog.h"
#include "engine/engine_manager.h"
#include "engine/file_records.h"
#include "services/services.h"

namespace quarn::dev {

class ProjectManager {
 public:
  // Loads the catalog (project_catalog_path of the settings). Never fails: a catalog that
  // cannot be loaded is printed and left absent, so that a later deletion fails instead.
  // `module_managers` are the files a deletion unlinks (operation, file_record_id and
  // file_name set).
  explicit ProjectManager(const services::Common& services,
                          std::vector<ModuleManager> module_managers = {});

  // Whether the loaded catalog has an entry with this `id`; false without a catalog.
  bool project_exists(const nlohmann::ordered_json& project_id) const;

  // Reports "Created Project". A body with a `project` object (which needs an `id` that
  // no entry has yet) also adds that object to the catalog as a new entry.
  void add_project(const nlohmann::ordered_json& json_payload, engine::EngineManager& engine);

  // Deletes the entry named by the body's `project.id`: unlinks the files in the engine
  // (a failure there is reported and the deletion goes on), removes the entry and
  // rewrites the catalog. Fails with "Project does not exist" when there is no such entry.
  void delete_project(const nlohmann::ordered_json& json_payload, engine::EngineManager& engine);

  // The catalog's path and the module managers' field values, as the operation's BEGIN
  // and END lines show them.
  nlohmann::ordered_json field_values() const;

 private:
  // The catalog lock; while another holds it, says so on the console and in `engine`.
  CatalogLock take_catalog_lock(engine::EngineManager& engine) const;
  // Adds `entry` to the catalog's current content; the caller holds the lock.
  void add_entry(const nlohmann::ordered_json& entry);
  std::vector<engine::LinkedFile> linked_files() const;
  // The module managers' field values for the console.
  std::string module_managers_text() const;

  services::Common services_;
  std::filesystem::path catalog_;
  std::optional<nlohmann::ordered_json> projects_;  // absent when loading failed
  std::vector<ModuleManager> module_managers_;
};

}  // namespace quarn::dev
