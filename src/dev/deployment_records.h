// The engine records a deployment keeps up to date besides its activity lines: the
// migration's status code and text, the migration log's lines, and the production file's
// version once the migration succeeded. The deployment reaches them through this seam, so
// that its flow can be followed without an engine.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/engine_manager.h"

namespace quarn::dev {

class DeploymentRecords {
 public:
  virtual ~DeploymentRecords() = default;

  // The migration record's code (empty when none is known) and text. Throws when the
  // engine cannot be reached.
  virtual void set_migration_status(int64_t migration_record_id, std::optional<int> status_code,
                                    const std::string& status_text) = 0;
  // One line of the tool's log. Throws when the line was not recorded.
  virtual void add_migration_log_line(const std::string& migration_id, const std::string& line) = 0;
  // Throws when the version was not changed.
  virtual void set_file_version(int64_t file_record_id, const nlohmann::ordered_json& from,
                                const nlohmann::ordered_json& to) = 0;
};

// The records in the engine, through the operation's engine session (borrowed).
class EngineDeploymentRecords final : public DeploymentRecords {
 public:
  explicit EngineDeploymentRecords(engine::EngineManager& engine) : engine_(engine) {}

  void set_migration_status(int64_t migration_record_id, std::optional<int> status_code,
                            const std::string& status_text) override;
  void add_migration_log_line(const std::string& migration_id, const std::string& line) override;
  void set_file_version(int64_t file_record_id, const nlohmann::ordered_json& from,
                        const nlohmann::ordered_json& to) override;

 private:
  engine::EngineManager& engine_;
};

}  // namespace quarn::dev
