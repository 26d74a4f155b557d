// The engine's file records (`@Files`): linking a hosted file to a branch and module,
// unlinking, its status while it opens or closes, removal, finding a new file's record id,
// and asking the engine to re-read a server's hosted files.
//
// Each request goes out once with the token the EngineManager holds at that moment (no
// fresh login on 401; the activity line written first renews an expired token). Run on
// the operation's thread; the EngineManager is borrowed. Where a function "never raises",
// that concerns its own request: the transport failure of an activity line still throws.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "engine/engine_manager.h"

namespace quarn::engine {

// Status texts of a hosted file as the engine shows them.
inline constexpr std::string_view kFileOpening = "OPENING...";
inline constexpr std::string_view kFileClosing = "CLOSING...";
inline constexpr std::string_view kFileNormal = "NORMAL";
inline constexpr std::string_view kFileClosed = "CLOSED";

// A status update is tried at most this often while the record is busy, this far apart.
inline constexpr int kStatusAttempts = 10;
inline constexpr std::chrono::milliseconds kStatusRetryPause{500};

// One module's file as a project deletion unlinks it.
struct LinkedFile {
  std::string file_record_id;
  std::string file_name;
};

// Sets the file's branch and module. Never raises for its own request; returns why the
// link was not made ("{message} [{status}] [{code}]" or the transport's error), or nothing
// when it was.
std::optional<std::string> link_file_to_branch(const std::string& file_record_id,
                                               const nlohmann::ordered_json& module_id,
                                               const nlohmann::ordered_json& branch_id,
                                               const std::string& file_name, EngineManager& engine);

// Clears the file's branch and module. Never raises for its own request.
void unlink_file_from_branch(const std::string& file_record_id, const std::string& file_name,
                             EngineManager& engine);

// Unlinks each file in list order; a failing activity line stops the loop (reported).
void unlink_all_files_from_project(const std::vector<LinkedFile>& files, EngineManager& engine);

// Asks the engine to re-read the hosted files of a server. Never raises for its own
// request: a failure leaves an ERROR line and the caller goes on.
void refresh_files_in_engine(const nlohmann::ordered_json& server_id, const std::string& server_url,
                             const std::string& server_token, EngineManager& engine);

// The record id (`FMS_ID`) of the file named `filename` on the server. Throws
// quarn::Error after an ERROR line when the engine finds none.
std::string get_file_record_id(const nlohmann::ordered_json& server_id, const std::string& filename,
                               EngineManager& engine);

// Deletes the file's record. Throws quarn::Error after an ERROR line on failure.
void remove_file_from_engine(const std::string& file_record_id, EngineManager& engine);

// Sets the file's status, retrying while the record is busy ("101"/"301"). Throws
// quarn::Error "{message} [{code}]" when the record stays busy or the engine refuses the
// update for another reason, and the transport failure when the engine cannot be reached.
void update_file_status_in_engine(const std::string& file_record_id, std::string_view status,
                                  EngineManager& engine);

// "{url}/{name}/layouts/{layout}/records[/{record_id}]".
std::string records_url(const EngineManager& engine, std::string_view layout,
                        std::string_view record_id = {});

// The engine's message codes for a record that is not there (yet) and one that another
// session holds open.
inline constexpr std::string_view kRecordMissing = "101";
inline constexpr std::string_view kRecordInUse = "301";

// True when the engine refused because the record is busy or not there yet.
bool is_busy_record(const Error& failure);

}  // namespace quarn::engine
