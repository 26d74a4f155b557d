/*
 * Logs in to a hosted FileMaker file, reads its script catalogue and runs its scripts over two
 * separate web interfaces. The Data API calls need an order: authenticate_fm_data_api yields a
 * token, get_scripts_in_file sends it as a bearer token, and close_fm_data_api_session ends the
 * session it names. run_fm_script needs no session, because it goes through OData and sends the
 * account's name and password itself. A failed login or catalogue read is thrown after an ERROR
 * activity line, whereas a failed close or script run is only reported as a WARNING.
 */
#include "fms/file_scripts.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "core/info_file.h"
#include "core/logging.h"
#include "data_api/envelope.h"

namespace quarn::fms {
namespace {

using Json = nlohmann::ordered_json;
using data_api::Envelope;
using data_api::read_envelope;

// HTTP Basic authentication joins name and password with a colon and encodes them in base64:
// account "ann" with password "pw" gives "Basic YW5uOnB3". Base64 can be decoded by anyone, so the
// result is as secret as the password and must stay out of log lines.
std::string basic_credential(const FileAccount& account) {
  return "Basic " + base64_encode(account.account_name + ":" + account.account_password);
}

std::string database_address(std::string_view host, std::string_view file) {
  return "https://" + std::string(host) + "/fmi/data/v2/databases/" +
         percent_encode_segment(file_name_for_url(file));
}

// Begins with a full stop because it is appended directly to the message the server sent.
constexpr std::string_view kOdata802Advice =
    ". Make sure OData access is enabled for the specified account in the file. In FileMaker Pro, "
    "go to File -> Manage -> Security and enable the fmodata extended privilege for the specified "
    "account.";

// What the reply to a script run says: the script's result (none when it gave none), or
// why the run failed.
struct ScriptReply {
  // At most one of the two members is set. Both empty means the script succeeded and returned no
  // parameter.
  std::optional<std::string> result;
  std::optional<std::string> failure;
};

// Judges in two stages, since a reply with HTTP status 200 can still carry a script error in
// scriptResult.code. It runs inside run_fm_script's guard, so an Error raised while reading the
// body counts as a failed run.
ScriptReply read_script_reply(const http::HttpResponse& reply) {
  if (reply.status != 200) {
    logging::module_utils_log()->debug("odata status_code: {}", reply.status);
    return {std::nullopt, odata_failure_text(reply.status)};
  }
  const Json data = reply.json();
  // With the default handler, dump throws a JSON library exception on text that is not valid
  // UTF-8. The callers catch only Error, so a mere log line could then end the run; the replace
  // handler substitutes the bad bytes instead.
  logging::module_utils_log()->debug("data: {}",
                                     data.dump(-1, ' ', false, Json::error_handler_t::replace));
  const Json& result = required_member(data, "scriptResult");
  const Json& code = required_member(result, "code");
  // Zero is accepted as a number or as the text "0". The is_number test must come first, because
  // get<double> throws on a string.
  if (!(code.is_number() && code.get<double>() == 0) && text_of(code) != "0") {
    // A missing message leaves an empty failure text. That still marks a failure, since
    // run_fm_script asks whether the optional is set and not what it holds.
    const std::string message = result.contains("message") ? text_of(result["message"]) : "";
    return {std::nullopt,
            text_of(code) == "802" ? message + std::string(kOdata802Advice) : message};
  }
  // A null parameter counts as no result, just like a missing one.
  if (result.contains("resultParameter") && !result["resultParameter"].is_null()) {
    return {text_of(result["resultParameter"]), std::nullopt};
  }
  return {};
}

}  // namespace

// Each search starts again from the front, so a suffix that forms through a removal goes too:
// "a.fm.fmp12p12" becomes "a.fmp12" and then "a". The match is case-sensitive and not tied to the
// end, so "a.fmp12.bak" becomes "a.bak" and "a.FMP12" stays.
std::string file_name_for_url(std::string_view file_name) {
  std::string name(file_name);
  for (size_t at; (at = name.find(".fmp12")) != std::string::npos;) name.erase(at, 6);
  return name;
}

// A status without a text of its own is given as its bare number, so 503 yields "503".
std::string odata_failure_text(int status) {
  switch (status) {
    case 400:
    case 404:
      return "(FM OData API 400 Error): Either OData access is not allowed for the full access "
             "account or the script name is invalid (script names with special characters or "
             "script "
             "names beginning with a number is not supported in FM OData API). To enable OData "
             "access for an account, in FileMaker Pro, go to File -> Manage -> Security and enable "
             "the fmodata extended privilege for the specified account.";
    case 501:
      return "(FM OData API 501 Error): OData access is not allowed for the full access account. "
             "In "
             "FileMaker Pro, go to File -> Manage -> Security and enable the fmodata extended "
             "privilege for the specified account.";
    case 502:
      return "(FM OData API 502 Error): OData API is not enabled on server. In Admin Console, go "
             "to "
             "Connectors and enable OData.";
    default:
      return std::to_string(status);
  }
}

FileScripts::FileScripts(http::HttpClient& client, std::chrono::seconds script_time_limit)
    : client_(client), script_time_limit_(script_time_limit) {}

// The guard only collects a token or a failure text, and the decision falls after it. A refused
// login and an Error from sending or reading therefore end in the same ERROR line and the same
// throw.
std::string FileScripts::authenticate_fm_data_api(const std::string& server_url,
                                                  const std::string& file_name,
                                                  const FileAccount& account, ActivityLog& engine) {
  logging::module_utils_log()->debug("DEBUG: Authenticating with FileMaker Data API...");
  engine.log("INFO", "Authenticating with FileMaker Data API...");
  std::optional<std::string> token;
  std::string failure;
  try {
    const Envelope reply = read_envelope(client_.send(
        {http::Method::kPost,
         database_address(server_url, file_name) + "/sessions",
         {{"Content-Type", "application/json"}, {"Authorization", basic_credential(account)}},
         {},
         std::nullopt}));
    if (reply.ok()) {
      // The token is copied out as text because the reply ends with the guard's block.
      token = text_of(required_member(required_member(reply.document, "response"), "token"));
    } else {
      failure = reply.message + " [" + reply.code + "]";
    }
  } catch (const Error& e) {
    failure = e.what();
  }
  if (!token) {
    logging::module_utils_log()->debug("{}", failure);
    engine.log("ERROR", "Could not authenticate with " + file_name_for_url(file_name) +
                            " using FM Data API: " + failure);
    throw Error(failure);
  }
  logging::module_utils_log()->debug("Succesfully authenticated with FileMaker Data API");
  engine.log("REPORT", "Succesfully authenticated with FileMaker Data API");
  return *token;
}

void FileScripts::close_fm_data_api_session(const std::string& server_url,
                                            const std::string& file_name,
                                            const std::optional<std::string>& token,
                                            ActivityLog& engine) {
  // No token means no session to end, so cleanup code may call this even when the login failed.
  if (!token) return;
  const std::string file = file_name_for_url(file_name);
  std::optional<std::string> warning;
  try {
    // The token is part of the address here and not a header, so it is escaped as one path
    // segment.
    const Envelope reply = read_envelope(client_.send(
        {http::Method::kDelete,
         database_address(server_url, file_name) + "/sessions/" + percent_encode_segment(*token),
         {},
         {},
         std::nullopt}));
    if (reply.ok()) {
      logging::module_utils_log()->debug("Succesfully closed session in {}", file);
    } else {
      logging::module_utils_log()->debug("Could not close session in {}: {}", file, reply.message);
      warning = "Could not close session in " + file + ": " + reply.message;
    }
  } catch (const Error& e) {
    logging::module_utils_log()->debug("Unknown error closing session in {}: {}", file, e.what());
    warning = "Unknown issue closing session in " + file + ": " + e.what();
  }
  // Outside the guard above: only the line's own delivery failure may reach the caller.
  if (warning) engine.log("WARNING", *warning);
}

Json FileScripts::get_scripts_in_file(const std::string& server_host, const std::string& filename,
                                      const std::string& token, ActivityLog& engine) {
  const std::string file = file_name_for_url(filename);
  logging::module_utils_log()->debug("DEBUG: Getting test scripts for {}...", filename);
  engine.log("INFO", "Getting test scripts for " + filename + "...");
  // The optional keeps a failure apart from a file without scripts: an empty catalogue still sets
  // it and is returned as a success.
  std::optional<Json> scripts;
  std::string failure;
  try {
    const Envelope reply = read_envelope(
        client_.send({http::Method::kGet,
                      database_address(server_host, filename) + "/scripts",
                      {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}},
                      {},
                      std::nullopt}));
    if (reply.ok()) {
      scripts = required_member(required_member(reply.document, "response"), "scripts");
    } else {
      // The number in brackets is the HTTP status, unlike the login, which shows the envelope's
      // code. For file "Sales", message "Denied" and status 401 the text is "Error getting test
      // scripts for Sales: Denied [401]".
      failure = "Error getting test scripts for " + file + ": " + reply.message + " [" +
                std::to_string(reply.status) + "]";
    }
  } catch (const Error& e) {
    failure = e.what();
  }
  if (!scripts) {
    logging::module_utils_log()->debug("Error getting test scripts for {}: {}", file, failure);
    engine.log("ERROR", failure);
    throw Error(failure);
  }
  logging::module_utils_log()->debug("Succesfully got test scripts for {}", file);
  engine.log("REPORT", "Succesfully got test scripts for " + file);
  return *scripts;
}

// Callers must look at which alternative the outcome holds. An int means failure even when it is
// 200, which happens when the script itself reported an error. The empty alternative comes back
// when no reply arrived and also when a script succeeded without a result; the WARNING or REPORT
// line tells these two apart.
ScriptOutcome FileScripts::run_fm_script(const std::string& server_url,
                                         const std::string& file_name, const FileAccount& account,
                                         const std::string& script_name, ActivityLog& engine,
                                         const std::optional<std::string>& parameter) {
  logging::module_utils_log()->debug("DEBUG: Starting script {}...", script_name);
  engine.log("INFO", "Starting script " + script_name + "...");
  http::HttpRequest request{http::Method::kPost,
                            "https://" + server_url + "/fmi/odata/v4/" +
                                percent_encode_segment(file_name_for_url(file_name)) + "/Script." +
                                percent_encode_segment(script_name),
                            {{"Authorization", basic_credential(account)}},
                            {},
                            script_time_limit_};
  // An empty parameter is treated as none, and the request then has neither a body nor a
  // Content-Type. The parameter "5" is sent as {"scriptParameterValue":"5"}.
  if (parameter && !parameter->empty()) {
    request.headers.emplace("Content-Type", "application/json");
    request.body = Json{{"scriptParameterValue", *parameter}};
  }
  ScriptReply read;
  std::optional<int> reply_status;  // stays empty when no reply came
  try {
    const http::HttpResponse reply = client_.send(request);
    // Noted before the body is read, so a reply that cannot be understood still returns its status
    // instead of counting as no reply.
    reply_status = reply.status;
    logging::module_utils_log()->debug("response: {} {}", reply.status, reply.body);
    read = read_script_reply(reply);
  } catch (const Error& e) {
    read.failure = e.what();
  }
  if (read.failure) {
    logging::module_utils_log()->debug("{}", *read.failure);
    engine.log("WARNING", "Script " + script_name + " failed to run: " + *read.failure);
    if (reply_status) return *reply_status;
    return std::monostate{};
  }
  logging::module_utils_log()->debug("DEBUG: Script {} returned {}", script_name,
                                     read.result.value_or("None"));
  engine.log("REPORT", "Script " + script_name + " returned " + read.result.value_or("None"));
  if (read.result) return *read.result;
  return std::monostate{};
}

}  // namespace quarn::fms
