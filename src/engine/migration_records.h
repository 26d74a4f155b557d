// The engine's records of a deployment: the migration's status, its log lines, and the
// production file's version once the migration succeeded.
//
// Every request goes through the EngineManager's fresh-login rule (one new login on 401).
// Run on the operation's thread; the EngineManager is borrowed.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/engine_manager.h"

namespace quarn::engine {

// A version update is tried at most this often while the record is busy; the first pause
// is 2 s and each later one twice the one before (2, 4, ... 512 s).
inline constexpr int kVersionAttempts = 10;
inline constexpr std::chrono::seconds kFirstVersionRetryPause{2};

// Sets the migration's status code (empty when no code is known) and text. A rejected request is
// only noted in the handler's log; throws quarn::Error (after an ERROR line) on a transport failure
// or an unreadable reply.
void update_migration_status(EngineManager& engine, const std::string& migration_record_id,
                             std::optional<int> status_code, const std::string& status_message);

// Sets the file's version to `v_to`, retrying while the record is busy ("301"). Throws
// quarn::Error "{message} [{code}]" when it stays busy (after a WARNING line asking for a
// manual change) or the engine refuses for another reason; the transport failure when the
// engine cannot be reached.
void update_file_version_in_engine(EngineManager& engine, const std::string& file_record_id,
                                   const nlohmann::ordered_json& v_from,
                                   const nlohmann::ordered_json& v_to);

// Adds one line to the migration's log. Throws quarn::Error (after an ERROR line) on any
// failure: "[{status}] [{code}]" for a rejection.
void create_migration_log(EngineManager& engine, const std::string& migration_id,
                          const std::string& line);

}  // namespace quarn::engine
