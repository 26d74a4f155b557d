// The scripts inside a module's hosted file: a Data API session on the file with the
// file's own account, its script catalogue, and script runs through OData. Progress goes
// to the operation's activity log; the handler's log gets the details.
//
// Stateless apart from the client it is given; used by one thread at a time.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "core/activity_log.h"
#include "core/settings.h"
#include "http/http_client.h"

namespace quarn::fms {

struct FileAccount {
  std::string account_name;
  std::string account_password;  // a secret
};

// What a script run gave: the script's result text, or the HTTP status of a failed run,
// or nothing when no reply came.
using ScriptOutcome = std::variant<std::string, int, std::monostate>;

class FileScripts {
 public:
  // Script runs may take up to `script_time_limit` each (the setting
  // `odata_script_time_limit`); the other calls keep the client's own limit.
  explicit FileScripts(http::HttpClient& client,
                       std::chrono::seconds script_time_limit = kOdataScriptTimeLimit);

  // `authenticate_fm_data_api`: a Data API session token for the file on `server_url`.
  // Throws quarn::Error "{message} [{code}]" (after an ERROR activity line) on failure.
  std::string authenticate_fm_data_api(const std::string& server_url, const std::string& file_name,
                                       const FileAccount& account, ActivityLog& engine);

  // `close_fm_data_api_session`: ends the session; a failure is only reported. Never
  // throws for its own request.
  void close_fm_data_api_session(const std::string& server_url, const std::string& file_name,
                                 const std::optional<std::string>& token, ActivityLog& engine);

  // `get_scripts_in_file`: the file's script catalogue (response.scripts) from the server
  // `server_host` (the local one, by the name its certificate is made out to). Throws
  // quarn::Error "Error getting test scripts for {file}: ..." on failure.
  nlohmann::ordered_json get_scripts_in_file(const std::string& server_host,
                                             const std::string& filename, const std::string& token,
                                             ActivityLog& engine);

  // `run_fm_script`: runs the script through OData. Never throws for its own request.
  ScriptOutcome run_fm_script(const std::string& server_url, const std::string& file_name,
                              const FileAccount& account, const std::string& script_name,
                              ActivityLog& engine,
                              const std::optional<std::string>& parameter = std::nullopt);

 private:
  http::HttpClient& client_;
  std::chrono::seconds script_time_limit_;
};

// The hosted name as URLs take it: every ".fmp12" removed.
std::string file_name_for_url(std::string_view file_name);

// The failure text of an OData reply status other than 200.
std::string odata_failure_text(int status);

}  // namespace quarn::fms
