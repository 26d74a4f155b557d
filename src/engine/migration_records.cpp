#include "engine/migration_records.h"

#include "core/errors.h"
#include "core/info_file.h"
#include "data_api/envelope.h"
#include "engine/file_records.h"

namespace quarn::engine {

using data_api::Envelope;
using data_api::read_envelope;

void update_migration_status(EngineManager& engine, const std::string& migration_record_id,
                             std::optional<int> status_code, const std::string& status_message) {
  const nlohmann::ordered_json code =
      status_code ? nlohmann::ordered_json(*status_code) : nlohmann::ordered_json(nullptr);
  const nlohmann::ordered_json body = {
      {"fieldData", {{"Migration::StatusCode", code}, {"Migration::Status", status_message}}}};
  try {
    const Envelope reply = read_envelope(engine.always_authed_patch(
        records_url(engine, "Migration", migration_record_id), engine.bearer_headers(), body));
    if (!reply.ok()) engine.note("FMDB Log Error: " + reply.message);
  } catch (const Error& e) {
    const std::string text =
        "Error updating migration status for migration id " + migration_record_id + ": " + e.what();
    engine.note(text);
    engine.log(kError, text);
    throw;
  }
}

void update_file_version_in_engine(EngineManager& engine, const std::string& file_record_id,
                                   const nlohmann::ordered_json& v_from,
                                   const nlohmann::ordered_json& v_to) {
  engine.note("DEBUG: Updating version for file id " + file_record_id);
  const nlohmann::ordered_json body = {{"fieldData", {{"File::Version", v_to}}}};
  const std::string failed = "Error updating file version for file id " + file_record_id + ": ";
  auto pause = std::chrono::duration_cast<Clock::Duration>(kFirstVersionRetryPause);
  for (int retries = 0;; ++retries) {
    const Envelope reply = read_envelope(engine.always_authed_patch(
        records_url(engine, "@Files", file_record_id), engine.bearer_headers(), body));
    if (reply.ok()) return;
    const Error failure = reply.refusal(reply.message + " [" + reply.code + "]");
    engine.note(failed + failure.what());
    engine.note(failed + failure.what());
    if (!failure.refused_with_code(kRecordInUse)) throw failure;
    if (retries + 1 >= kVersionAttempts) {
      engine.note("WARNING: Max retries reached, raising exception");
      engine.log(kWarning,
                 "Deployment version number could not be updated. Please change the "
                 "version number manually from " +
                     text_of(v_from) + " to " + text_of(v_to) + ".");
      throw failure;
    }
    engine.note("Retrying... [" + std::to_string(retries) + "/10]");
    engine.clock().sleep_for(pause);
    pause *= 2;
  }
}

void create_migration_log(EngineManager& engine, const std::string& migration_id,
                          const std::string& line) {
  engine.note("DEBUG: Logging migration info: " + line);
  const nlohmann::ordered_json body = {
      {"fieldData",
       {{"MigrationLog::FK_Migration", migration_id}, {"MigrationLog::Details", line}}}};
  std::string failure;
  try {
    const Envelope reply = read_envelope(engine.always_authed_post(
        records_url(engine, "MigrationLog"), engine.bearer_headers(), body));
    if (reply.ok()) return;
    failure = "[" + std::to_string(reply.status) + "] [" + reply.code + "]";
  } catch (const Error& e) {
    failure = e.what();
  }
  engine.note("ERROR: Error logging migration details [" + line + "]: " + failure);
  engine.log(kError, "Error logging migration details: " + failure);
  throw Error(failure);
}

}  // namespace quarn::engine
