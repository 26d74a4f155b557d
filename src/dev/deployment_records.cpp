/*
 * Passes each record update on to the matching engine function over the borrowed session, turning
 * numeric record ids into text on the way. Nothing is caught here, so an error reaches the caller,
 * which decides whether it ends the deployment.
 */
#include "dev/deployment_records.h"

#include "engine/migration_records.h"

namespace quarn::dev {

void EngineDeploymentRecords::set_migration_status(int64_t migration_record_id,
                                                   std::optional<int> status_code,
                                                   const std::string& status_text) {
  engine::update_migration_status(engine_, std::to_string(migration_record_id), status_code,
                                  status_text);
}

void EngineDeploymentRecords::add_migration_log_line(const std::string& migration_id,
                                                     const std::string& line) {
  // Takes the migration's own text id, not the record number used for its status.
  engine::create_migration_log(engine_, migration_id, line);
}

void EngineDeploymentRecords::set_file_version(int64_t file_record_id,
                                               const nlohmann::ordered_json& from,
                                               const nlohmann::ordered_json& to) {
  engine::update_file_version_in_engine(engine_, std::to_string(file_record_id), from, to);
}

}  // namespace quarn::dev
