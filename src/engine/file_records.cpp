#include "engine/file_records.h"

#include <optional>

#include "core/encoding.h"
#include "core/errors.h"
#include "core/info_file.h"
#include "core/secret_mask.h"
#include "data_api/envelope.h"
#include "data_api/find_request.h"

namespace quarn::engine {

using data_api::Envelope;
using data_api::exact_find_request;
using data_api::read_envelope;

namespace {

nlohmann::ordered_json branch_fields(const nlohmann::ordered_json& module_id,
                                     const nlohmann::ordered_json& branch_id) {
  return {{"fieldData", {{"File::FK_Branch", branch_id}, {"File::FK_Module", module_id}}}};
}

// The shared body of link and unlink: the texts differ, the handling does not.
struct LinkTexts {
  // All five are plain strings filled by position, so a swapped pair still compiles. `rejected`
  // and `failed` are prefixes to which the reason is appended; the other three go out as they are.
  std::string start_note, start_line, rejected, done, failed;
};

// Why the change was not made, or nothing when it was.
std::optional<std::string> patch_link(const std::string& file_record_id,
                                      const nlohmann::ordered_json& body, const LinkTexts& texts,
                                      EngineManager& engine) {
  engine.note(texts.start_note);
  engine.log(kInfo, texts.start_line);
  try {
    const Envelope reply = read_envelope(engine.send_with_current_token(
        http::Method::kPatch, records_url(engine, "@Files", file_record_id), body));
    if (!reply.ok()) {
      engine.note(texts.rejected + reply.rejection());
      return reply.rejection();
    }
    engine.note(texts.done);
    return std::nullopt;
  } catch (const Error& e) {
    engine.note(texts.failed + e.what());
    engine.log(kError, texts.failed + e.what());
    return e.what();
  }
}

// Takes the id from the first record, however many matched. An empty data list, a missing FMS_ID
// and a null one all give an empty text, which find_fms_id treats as not found.
std::string first_fms_id(const Envelope& reply) {
  const auto& data = required_member(required_member(reply.document, "response"), "data");
  if (!data.is_array() || data.empty()) return {};
  const auto& fields = required_member(data.front(), "fieldData");
  const auto found = fields.find("FMS_ID");
  if (found == fields.end() || found->is_null()) return {};
  return text_of(*found);
}

constexpr std::string_view kRefreshFailed = "Error refreshing files in engine: ";

// Runs the engine's script that reads the server's hosted files again. False when the
// engine refused or the script failed; why is noted here.
bool run_refresh_script(const nlohmann::ordered_json& server_id, const std::string& server_url,
                        const std::string& server_token, EngineManager& engine) {
  // Percent-encoded: a server's query decoding would turn the Base64 "+" into a blank.
  const std::string parameter = percent_encode_segment(
      base64_encode("#" + text_of(server_id) + "#" + server_url + "#" + server_token));
  // The parameter holds three values in one text, each led by "#": server id 7 gives
  // "#7#{url}#{token}" before encoding.
  const Envelope reply = read_envelope(engine.send_with_current_token(
      http::Method::kGet,
      engine.base_address() +
          "/layouts/@Files/script/M.Server.Refresh(id,URL,token)?script.param=" + parameter));
  const std::string script_error =
      text_of(required_member(required_member(reply.document, "response"), "scriptError"));
  // The replace handler matters: dump() throws on invalid UTF-8 by default, and that exception
  // would make a refresh that worked look failed to refresh_files_in_engine.
  engine.note("DEBUG: Server refresh response: " +
              mask_secret_members(reply.document)
                  .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  if (!reply.ok()) {
    engine.note(std::string(kRefreshFailed) + reply.message + " [" + std::to_string(reply.status) +
                "]");
    return false;
  }
  // An accepted request does not mean the script succeeded, so its own result is checked
  // separately, as text. With scriptError "5" the note ends in "[5]", where a refused request
  // shows the HTTP status instead.
  if (script_error != "0") {
    engine.note(std::string(kRefreshFailed) + reply.message + " [" + script_error + "]");
    return false;
  }
  return true;
}

// Finds the file's record of `server_id` by its exact name. Nothing when the engine refused
// or has no such file; why is noted here, each line opening with `failed`.
std::optional<std::string> find_fms_id(const nlohmann::ordered_json& server_id,
                                       const std::string& filename, const std::string& failed,
                                       EngineManager& engine) {
  // The extra braces make `query` an array holding one request object. Both criteria sit in that
  // one request, so a record must match the server and the name; two separate objects would find
  // records matching either.
  const nlohmann::ordered_json body = {
      {"query",
       {{{"File::FK_Server", exact_find_request(text_of(server_id))},
         {"File::Name", exact_find_request(filename)}}}}};
  const Envelope reply = read_envelope(engine.send_with_current_token(
      http::Method::kPost, engine.base_address() + "/layouts/@Files/_find", body));
  if (!reply.ok()) {
    engine.note(failed + reply.rejection());
    return std::nullopt;
  }
  engine.note(
      reply.document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  std::string fms_id = first_fms_id(reply);
  if (fms_id.empty()) {
    engine.note(failed + "File id not found");
    return std::nullopt;
  }
  return fms_id;
}

}  // namespace

// With layout "@Files" and id "12" the path ends in "/layouts/@Files/records/12"; with no id it
// ends in "/records", the address for creating a record. Both parts are inserted unencoded, so
// callers pass text that is fit for a URL.
std::string records_url(const EngineManager& engine, std::string_view layout,
                        std::string_view record_id) {
  std::string url = engine.base_address() + "/layouts/" + std::string(layout) + "/records";
  if (!record_id.empty()) url += "/" + std::string(record_id);
  return url;
}

bool is_busy_record(const Error& failure) {
  return failure.refused_with_code(kRecordMissing) || failure.refused_with_code(kRecordInUse);
}

std::optional<std::string> link_file_to_branch(const std::string& file_record_id,
                                               const nlohmann::ordered_json& module_id,
                                               const nlohmann::ordered_json& branch_id,
                                               const std::string& file_name,
                                               EngineManager& engine) {
  const std::string shown = file_name + " [" + file_record_id + "]";
  return patch_link(file_record_id, branch_fields(module_id, branch_id),
                    {"DEBUG: Linking file " + shown, "Linking file " + file_name + " to branch...",
                     "Error linking file " + file_name + ": ", "Succesfully linked file " + shown,
                     "Error linking file " + file_name + "  to branch: "},
                    engine);
}

// Goes through the same patch_link as linking but drops its result, so a caller cannot tell from
// here whether the file was unlinked; the handler's log holds the outcome.
void unlink_file_from_branch(const std::string& file_record_id, const std::string& file_name,
                             EngineManager& engine) {
  const std::string shown = file_name + " [" + file_record_id + "]";
  patch_link(file_record_id, branch_fields("", ""),
             {"DEBUG: Unlinking file " + shown, "Unlinking file " + file_name + "...",
              "Error unlinking file " + file_name + ": ", "Succesfully unlinked file " + shown,
              "Error unlinking file " + file_name + "  from branch: "},
             engine);
}

void unlink_all_files_from_project(const std::vector<LinkedFile>& files, EngineManager& engine) {
  engine.note("DEBUG: Unlinking files from project...");
  try {
    for (const auto& file : files)
      unlink_file_from_branch(file.file_record_id, file.file_name, engine);
  } catch (const Error& e) {
    const std::string text = std::string("Error unlinking files from branch: ") + e.what();
    engine.note(text);
    engine.log(kError, text);
  }
}

void refresh_files_in_engine(const nlohmann::ordered_json& server_id, const std::string& server_url,
                             const std::string& server_token, EngineManager& engine) {
  engine.note("DEBUG: Refreshing files for server " + server_url + "...");
  engine.log(kInfo, "Refreshing files on server " + server_url + "...");
  std::string failure;  // empty when the engine's own refusal was noted already
  try {
    if (run_refresh_script(server_id, server_url, server_token, engine)) {
      engine.note("Succesfully refreshed files in engine");
      return;
    }
  } catch (const Error& e) {
    failure = e.what();
  }
  engine.note(std::string(kRefreshFailed) + failure);
  engine.log(kError, std::string(kRefreshFailed) + failure);
}

std::string get_file_record_id(const nlohmann::ordered_json& server_id, const std::string& filename,
                               EngineManager& engine) {
  engine.note("DEBUG: Getting file id for " + filename + "...");
  engine.log(kInfo, "Getting file id for " + filename + "...");
  const std::string failed = "Error getting file id for " + filename + ": ";
  std::string failure;  // empty when the engine's own answer was noted already
  try {
    if (std::optional<std::string> fms_id = find_fms_id(server_id, filename, failed, engine)) {
      engine.note("Succesfully got file id for " + filename);
      return *fms_id;
    }
  } catch (const Error& e) {
    failure = e.what();
  }
  engine.note(failed + failure);
  engine.log(kError, failed + failure);
  throw Error(failure);
}

void remove_file_from_engine(const std::string& file_record_id, EngineManager& engine) {
  engine.note("DEBUG: Removing file id " + file_record_id + "...");
  const std::string failed = "Error removing file id " + file_record_id + ": ";
  std::string failure;
  try {
    const Envelope reply = read_envelope(engine.send_with_current_token(
        http::Method::kDelete, records_url(engine, "@Files", file_record_id)));
    if (reply.ok()) {
      engine.note("Succesfully removed file id " + file_record_id);
      return;
    }
    failure = reply.rejection();
    engine.note(failed + failure);
  } catch (const Error& e) {
    failure = e.what();
  }
  engine.note(failed + failure);
  engine.log(kError, failed + failure);
  throw Error(failure);
}

void update_file_status_in_engine(const std::string& file_record_id, std::string_view status,
                                  EngineManager& engine) {
  engine.note("DEBUG: Updating status for file id " + file_record_id);
  const nlohmann::ordered_json body = {
      {"fieldData", {{"File::Status", status}, {"Selected", "0"}}}};
  for (int retries = 0;; ++retries) {
    const Envelope reply = read_envelope(engine.send_with_current_token(
        http::Method::kPatch, records_url(engine, "@Files", file_record_id), body));
    if (reply.ok()) {
      engine.note("DEBUG: Successfully updated status for file id " + file_record_id);
      return;
    }
    const Error failure = reply.refusal(reply.message + " [" + reply.code + "]");
    engine.note("Error updating file status for file id " + file_record_id + ": " + failure.what());
    if (!is_busy_record(failure)) throw failure;
    if (retries + 1 >= kStatusAttempts) {
      engine.note("WARNING: Max retries reached, raising exception");
      engine.log(kWarning,
                 "File status could not be updated now, but will automatically be updated within 1 "
                 "minute.");
      throw failure;
    }
    engine.note("Retrying... [" + std::to_string(retries) + "/10]");
    engine.clock().sleep_for(kStatusRetryPause);
  }
}

}  // namespace quarn::engine
