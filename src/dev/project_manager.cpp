#include "dev/project_manager.h"

#include <string>

#include "core/control_characters.h"
#include "core/errors.h"
#include "core/failure_report.h"
#include "core/info_file.h"
#include "core/secret_mask.h"
#include "dev/module_values.h"

namespace quarn::dev {
namespace {

using Json = nlohmann::ordered_json;

// A value from a request as a console line shows it.
std::string console_text(const Json& value) { return escape_control_characters(text_of(value)); }

// The `project` object of an add request, when there is one.
std::optional<Json> requested_entry(const Json& json_payload) {
  if (!json_payload.is_object() || !json_payload.contains("project")) return std::nullopt;
  const Json& project = json_payload["project"];
  // Called only for its check that the id is there, which lets add_entry read entry["id"] without
  // testing for it.
  required_member(project, "id");
  return project;
}

}  // namespace

ProjectManager::ProjectManager(const services::Common& services,
                               std::vector<ModuleManager> module_managers)
    : services_(services),
      catalog_(project_catalog_path(services.settings.os)),
      module_managers_(std::move(module_managers)) {
  services_.print("DEBUG: Initializing ProjectManager");
  if (!module_managers_.empty()) {
    services_.print("DEBUG: ModuleManagers: " + module_managers_text());
  }
  try {
    projects_ = load_catalog(catalog_);
  } catch (const Error& e) {
    services_.print(std::string("Error initializing ProjectManager: ") + e.what());
  }
}

// Answers from projects_ as last loaded. The result is current only when the caller has just
// reloaded it under the lock, as delete_project does.
bool ProjectManager::project_exists(const Json& project_id) const {
  if (!projects_) {
    services_.print("Error checking if project exists: the project catalog could not be loaded");
    return false;
  }
  const bool exists = catalog_has_project(*projects_, project_id);
  services_.print((exists ? "DEBUG: Project exists: " : "DEBUG: Project does not exist: ") +
                  console_text(project_id));
  return exists;
}

void ProjectManager::add_project(const Json& json_payload, engine::EngineManager& engine) {
  const auto report = [&](const Error& e) {
    services_.print(std::string("Error adding project: ") + e.what());
    engine.log(engine::kError, std::string("Error configuring project: ") + e.what());
  };
  reporting_failure(report, [&] {
    const CatalogLock lock = take_catalog_lock(engine);
    if (const auto entry = requested_entry(json_payload)) add_entry(*entry);
    engine.log(engine::kReport, "Created Project");
  });
}

void ProjectManager::add_entry(const Json& entry) {
  Json catalog = load_catalog_holding_lock(catalog_);
  // The duplicate check, the append and the write share one lock, so two requests adding the same
  // id cannot both pass: the second reads the first one's entry and fails here.
  if (catalog_has_project(catalog, entry["id"])) throw Error("Project already exists");
  append_catalog_project(catalog, entry);
  write_catalog(catalog_, catalog);
  // Replaced only after the write succeeded, so a failed write leaves the earlier copy. `catalog`
  // is empty of use after the move, but `entry` is a separate object and can still be printed.
  projects_ = std::move(catalog);
  services_.print("INFO: Added project " + console_text(entry["id"]) + " to catalog");
}

void ProjectManager::delete_project(const Json& json_payload, engine::EngineManager& engine) {
  const auto report = [&](const Error& e) {
    services_.print(std::string("ERROR: Error deleting project: ") + e.what());
    engine.log(engine::kError, std::string("Error deleting project: ") + e.what());
  };
  reporting_failure(report, [&] {
    const Json& project_id = required_member(required_member(json_payload, "project"), "id");
    const std::string shown = console_text(project_id);
    engine.log(engine::kInfo, "Deleting project " + text_of(project_id) + "...");
    services_.print("DEBUG: delete_project");
    const CatalogLock lock = take_catalog_lock(engine);
    projects_ = load_catalog_holding_lock(catalog_);  // its content now, under the lock
    if (!project_exists(project_id)) throw Error("Project does not exist");
    engine::unlink_all_files_from_project(linked_files(), engine);
    services_.print("INFO: Deleting project " + shown + " in catalog");
    engine.log(engine::kInfo, "Deleting project data...");
    remove_catalog_project(*projects_, project_id);
    services_.print("DEBUG: Found project: " + shown);
    services_.print("INFO: Deleted project " + shown + " in catalog");
    write_catalog(catalog_, *projects_);
    engine.log(engine::kInfo, "Project Workspace will close automatically...");
  });
}

CatalogLock ProjectManager::take_catalog_lock(engine::EngineManager& engine) const {
  // The callback runs, if at all, inside the CatalogLock constructor, so its references to this
  // object and `engine` are still valid.
  return CatalogLock(catalog_, [&] {
    services_.print("Thread is waiting for the lock");
    engine.log(engine::kInfo, "Waiting to aquire lock...");
  });
}

std::vector<engine::LinkedFile> ProjectManager::linked_files() const {
  std::vector<engine::LinkedFile> files;
  for (const ModuleManager& module : module_managers_) {
    const ModuleFields& fields = module.fields();
    // Both members are text, with "None" standing for an absent value: record 42 without a file
    // name gives "42" and "None".
    files.push_back({fields.file_record_id ? std::to_string(*fields.file_record_id) : "None",
                     fields.file_name.value_or("None")});
  }
  return files;
}

Json ProjectManager::field_values() const {
  Json modules = Json::array();
  for (const ModuleManager& module : module_managers_) {
    modules.push_back(module_values(module.fields()));
  }
  // With no managers the second member is an empty array, so both members are present in every
  // result.
  return {{"project_catalog_path", catalog_.string()}, {"module_managers", std::move(modules)}};
}

std::string ProjectManager::module_managers_text() const {
  // Masking happens here because field_values returns the secrets unmasked. The temporary object
  // lives until the end of this statement, long enough for the text to be made from its member.
  return masked_console_text(field_values()["module_managers"]);
}

}  // namespace quarn::dev
