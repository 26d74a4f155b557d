/*
 * Runs status changes, removal, size queries and Data API sessions for one file, working on the
 * optional fields held in fields_. The constructor checks them against a table keyed by operation
 * name, and methods that need particular fields check again through require_attributes before
 * dereferencing them. Opening and closing branch on where the server is: a local one is driven
 * through fmsadmin, a remote one is asked to act and then polled. Failures pass through
 * reporting_failure with a callback that either prints a masked message or logs to the engine.
 */
#include "dev/module_manager.h"

#include <filesystem>
#include <map>
#include <vector>

#include "core/errors.h"
#include "core/failure_report.h"
#include "core/info_file.h"
#include "core/secret_mask.h"
#include "engine/file_records.h"
#include "fms/backup.h"
#include "fms/file_scripts.h"

namespace quarn::dev {
namespace {

using Json = nlohmann::ordered_json;

// Together these bound a remote wait: 20 misses with 6 s after each make 120 s of pauses, besides
// the time the status requests take.
constexpr int kRemotePolls = 20;
constexpr std::chrono::seconds kRemotePollPause{6};
constexpr int64_t kBytesPerMegabyte = 1048576;

// The fields each operation needs, in the order its refusal names them. Other operation
// names need nothing.
const std::map<std::string_view, std::vector<std::string_view>>& required_fields() {
  // The keys and names are views of string literals, which live as long as the program, so the
  // static table never dangles. Each name must be spelled as in has(), because a name unknown
  // there counts as absent and would make the operation refuse every request.
  static const std::map<std::string_view, std::vector<std::string_view>> kTable = {
      {"BRANCH_FILE", {"server", "file_path", "file_name", "branch_name", "module_name"}},
      {"COMMIT_FILE", {"server", "file_name", "commit", "module_name", "file_path", "branch_name"}},
      {"RELEASE_FILE", {"server", "file_name", "commit"}},
      {"DELETE_PROJECT", {"file_record_id", "file_name"}},
      {"UPDATE_FILE", {"server", "file_name"}},
      {"REMOVE_FILE", {"file_path", "file_name"}},
  };
  return kTable;
}

std::string joined(const std::vector<std::string_view>& names) {
  std::string text;
  for (const std::string_view name : names) text += (text.empty() ? "" : ", ") + std::string(name);
  return text;
}

}  // namespace

// Reads fields_ and not the parameter, which has been moved from by the time the body runs. All
// absent names are collected before throwing: RELEASE_FILE with only a server set is refused with
// "file_name, commit" at the end of the message.
ModuleManager::ModuleManager(ModuleFields fields, const services::Common& services)
    : fields_(std::move(fields)), services_(services) {
  const auto& table = required_fields();
  const auto row = table.find(fields_.operation);
  if (row == table.end()) return;
  std::vector<std::string_view> missing;
  for (const std::string_view name : row->second) {
    if (!has(name)) missing.push_back(name);
  }
  if (!missing.empty()) {
    throw Error("Operation '" + fields_.operation +
                "' requires missing attribute(s): " + joined(missing));
  }
}

// Tells presence only: an optional holding an empty text still counts as present. A new field of
// ModuleFields needs its row here before it can be required by name.
bool ModuleManager::has(std::string_view name) const {
  const ModuleFields& f = fields_;
  const std::map<std::string_view, bool> present = {
      {"operation", true},
      {"server", f.server.has_value()},
      {"commit", f.commit.has_value()},
      {"branch_id", f.branch_id.has_value()},
      {"branch_name", f.branch_name.has_value()},
      {"file_path", f.file_path.has_value()},
      {"file_name", f.file_name.has_value()},
      {"file_id", f.file_id.has_value()},
      {"file_record_id", f.file_record_id.has_value()},
      {"module_id", f.module_id.has_value()},
      {"module_name", f.module_name.has_value()},
      {"account_name", f.account_name.has_value()},
      {"account_password", f.account_password.has_value()},
      {"encryption_key", f.encryption_key.has_value()},
      {"fm_api_token", f.fm_api_token.has_value()},
  };
  const auto found = present.find(name);
  return found != present.end() && found->second;
}

void ModuleManager::require_attributes(std::initializer_list<std::string_view> names) const {
  std::vector<std::string_view> missing;
  for (const std::string_view name : names) {
    if (!has(name)) missing.push_back(name);
  }
  if (!missing.empty()) throw Error("Missing required attribute(s): " + joined(missing));
}

void ModuleManager::authenticate_fm_api(std::string_view client, std::string_view method,
                                        ActivityLog& engine) {
  // A held token ends the call before client and method are looked at, and before any field is
  // required. Other client and method pairs return without a token and without an error.
  if (fields_.fm_api_token) return;  // the session is reused
  if (client != "fm-data-api" || method != "basic") return;
  require_attributes({"server", "file_name", "account_name", "account_password"});
  fields_.fm_api_token =
      fms::FileScripts(services_.http)
          .authenticate_fm_data_api(fields_.server->https_host(), *fields_.file_name,
                                    {*fields_.account_name, *fields_.account_password}, engine);
}

void ModuleManager::close_fm_api_session(std::string_view client, ActivityLog& engine) {
  if (client != "fm-data-api") return;
  if (fields_.fm_api_token && fields_.server && fields_.file_name) {
    fms::FileScripts(services_.http)
        .close_fm_data_api_session(fields_.server->https_host(), *fields_.file_name,
                                   fields_.fm_api_token, engine);
  }
  // Dropped even when the server or file name is absent and no close was sent, so the next
  // authenticate_fm_api starts a new session. If the close call throws, this line is not reached
  // and the token stays.
  fields_.fm_api_token.reset();
}

fms::Fmsadmin ModuleManager::fmsadmin() const {
  return fms::Fmsadmin(services_.runner, services_.clock, services_.settings.fmsadmin_path);
}

fms::AdminCredentials ModuleManager::admin_credentials() const {
  require_attributes({"server"});
  return {fields_.server->fields().admin_username, fields_.server->fields().admin_password};
}

std::string ModuleManager::fmp12_status() {
  require_attributes({"server", "file_name"});
  // Always the local server's view, whichever server the file belongs to.
  return fmsadmin().check_fmp12_status(admin_credentials(), *fields_.file_name).status;
}

int64_t ModuleManager::file_size() const {
  return reporting_failure(printing_failure("Error getting file size"), [this] {
    require_attributes({"file_path", "file_name"});
    const std::filesystem::path file = std::filesystem::path(fms::local_folder(
                                           *fields_.file_path, services_.settings.os.file_type)) /
                                       *fields_.file_name;
    std::error_code error;
    const uintmax_t bytes = std::filesystem::file_size(file, error);
    if (error) throw Error(error.message() + ": '" + file.string() + "'");
    // The division drops the remainder: 5242879 bytes give 4, and a file under 1048576 bytes gives
    // 0.
    return static_cast<int64_t>(bytes) / kBytesPerMegabyte;
  });
}

// Dereferences server and file_name unchecked, so callers run require_attributes first. The first
// request goes out at once, and the status must equal the wanted word exactly.
bool ModuleManager::poll_remote_status(std::string_view wanted) {
  for (int poll = 0; poll < kRemotePolls; ++poll) {
    if (fields_.server->perform_check_file_status(*fields_.file_name) == wanted) return true;
    services_.clock.sleep_for(kRemotePollPause);
  }
  return false;
}

void ModuleManager::open() {
  // The message is built before the lambda checks the fields, hence value_or: with no file name it
  // must still be a valid text.
  reporting_failure(printing_failure("Error opening " + fields_.file_name.value_or("")), [this] {
    require_attributes({"server", "file_name"});
    if (fields_.server->is_local()) {
      fmsadmin().open_fmp12(admin_credentials(), *fields_.file_name, fields_.encryption_key);
      return;
    }
    fields_.server->perform_open_remote(*fields_.file_name, fields_.encryption_key);
    if (!poll_remote_status("normal")) throw Error("File could not be opened");
  });
}

void ModuleManager::close() {
  reporting_failure(printing_failure("Error closing " + fields_.file_name.value_or("")), [this] {
    require_attributes({"server", "file_name"});
    if (fields_.server->is_local()) {
      if (!fmsadmin().close_fmp12(admin_credentials(), *fields_.file_name))
        throw Error("File could not be closed");
      return;
    }
    fields_.server->perform_close_remote(*fields_.file_name);
    if (!poll_remote_status("closed")) throw Error("File could not be closed");
  });
}

void ModuleManager::remove(const Json&, engine::EngineManager& engine) {
  reporting_failure(printing_failure("Error removing " + fields_.file_name.value_or("")), [&] {
    require_attributes({"server", "file_name", "file_record_id"});
    // The hosted file goes first and its engine record second, so an exception from fmsadmin
    // leaves the record in place.
    fmsadmin().fmsadmin_remove_file(*fields_.file_name, admin_credentials(), engine);
    engine::remove_file_from_engine(std::to_string(*fields_.file_record_id), engine);
    engine.log("REPORT", "Removed " + *fields_.file_name);
  });
}

void ModuleManager::change_file_status(const Json& json_payload, engine::EngineManager& engine) {
  // Needed by log_failure even when the id is absent; "None" then appears only in the error text,
  // since require_attributes throws before any status update uses it.
  const std::string record_id =
      fields_.file_record_id ? std::to_string(*fields_.file_record_id) : "None";
  const auto log_failure = [&](const std::exception& e) {
    engine.log("ERROR", "Error changing file status for " + record_id + ": " + e.what());
  };
  reporting_failure(log_failure, [&] {
    const Json& operation = required_member(json_payload, "operation");
    // A value that is not a string is dumped to its JSON text, so the number 5 becomes "5" and is
    // refused as invalid instead of failing on the type.
    const std::string word =
        operation.is_string() ? operation.get<std::string>() : operation.dump();
    const bool opening = word == "OPEN_FILE";
    if (!opening && word != "CLOSE_FILE") throw Error("Invalid operation");
    require_attributes({"file_record_id"});
    engine::update_file_status_in_engine(
        record_id, opening ? engine::kFileOpening : engine::kFileClosing, engine);
    if (opening) {
      open();
    } else {
      close();
    }
    // Reached only when open() or close() returns without throwing; the engine is not told
    // "normal" or "closed" before that.
    engine::update_file_status_in_engine(
        record_id, opening ? engine::kFileNormal : engine::kFileClosed, engine);
    engine.log("REPORT", (opening ? "Opened " : "Closed ") + fields_.file_name.value_or(""));
  });
}

std::function<void(const std::exception&)> ModuleManager::printing_failure(
    std::string doing) const {
  // Captures this, so the callback must not outlive the manager. The secrets are read when the
  // failure is printed, not when the callback is made, so a token obtained in between is masked
  // too.
  return [this, doing = std::move(doing)](const std::exception& error) {
    const std::optional<std::string> admin_password =
        fields_.server ? std::optional(fields_.server->fields().admin_password) : std::nullopt;
    services_.print(
        doing + ": " +
        mask_secret_values(error.what(), {admin_password, fields_.account_password,
                                          fields_.encryption_key, fields_.fm_api_token}));
  };
}

}  // namespace quarn::dev
