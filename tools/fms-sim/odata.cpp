// OData script runs: POST /fmi/odata/v4/{database}/Script.{name} with Basic credentials on
// every call, answering {"scriptResult": {"code", "resultParameter", "message"}} or the
// HTTP statuses a real server gives (400 bad script name, 401, 404 unknown database or
// script, 501 account without fmodata, 502 OData switched off), with outcomes per script
// settable through the control interface, also a delay before the answer.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <thread>

#include "core/errors.h"
#include "fmp12_file.h"
#include "hosting.h"
#include "sessions.h"
#include "sim_service.h"

namespace quarn::sim {
namespace {

ApiReply odata_error(int status, const std::string& code, const std::string& message) {
  return {status, {{"error", {{"code", code}, {"message", message}}}}};
}

bool valid_script_name(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ' ' || c == '.';
  });
}

// The outcome a test set for this script, if any.
const Json* outcome_fault(const State& state, const std::string& file, const std::string& script) {
  for (const Json& fault : state["faults"]["odata"]) {
    std::string wanted = fault.value("file", "");
    if (wanted.size() > 6 && wanted.substr(wanted.size() - 6) == ".fmp12")
      wanted.resize(wanted.size() - 6);
    if (wanted == file && fault.value("script", "") == script) return &fault;
  }
  return nullptr;
}

ApiReply script_result(const Json& source) {
  Json result = {{"code", source.value("code", 0)}};
  if (source.contains("resultParameter") && !source["resultParameter"].is_null()) {
    result["resultParameter"] = source["resultParameter"];
  } else if (source.contains("result") && !source["result"].is_null()) {
    result["resultParameter"] = source["result"];
  }
  if (source.contains("message")) result["message"] = source["message"];
  return {200, {{"scriptResult", result}}};
}

using Credentials = std::optional<std::pair<std::string, std::string>>;

struct ScriptCall {
  std::string database;  // as the URL names it, without ".fmp12"
  std::string script;
  Credentials credentials;
};

// The script parameter a body carries (null when there is none); nothing when the body
// is not a JSON object.
std::optional<Json> script_parameter(const std::string& body) {
  if (body.empty()) return Json(nullptr);
  const Json document = Json::parse(body, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  return document.value("scriptParameterValue", Json(nullptr));
}

// The server's own refusal, before it looks for the file: stopped, or OData switched off.
std::optional<ApiReply> server_refusal(State& state) {
  if (!state["server"].value("running", true))
    return odata_error(503, "802", "Unable to open file");
  if (!state["server"].value("odata_enabled", true))
    return odata_error(502, "-1002", "OData is not enabled");
  return std::nullopt;
}

// The file's refusal of the caller: unknown account, or one without the fmodata privilege.
std::optional<ApiReply> account_refusal(const Json& document, const Credentials& credentials) {
  if (!credentials || !account_matches(document, credentials->first, credentials->second)) {
    return odata_error(401, "212", "Invalid user account and/or password");
  }
  if (!account_has_privilege(document, credentials->first, "fmodata")) {
    return odata_error(501, "-1002", "OData access is not allowed for this account");
  }
  return std::nullopt;
}

// What running `script` of the file `base` gives: the outcome a test set for it, else the
// result its design names, else "not found".
ApiReply script_outcome(const State& state, const Json& document, const std::string& base,
                        const std::string& script) {
  if (const Json* fault = outcome_fault(state, base, script)) {
    if (fault->contains("http_status") && (*fault)["http_status"].get<int>() != 200) {
      return odata_error((*fault)["http_status"].get<int>(), "-1002",
                         fault->value("message", "Refused"));
    }
    return script_result(*fault);
  }
  for (const Json& entry : all_scripts(document["design"].value("scripts", Json::array()))) {
    if (entry.value("name", "") == script) return script_result(entry);
  }
  return odata_error(404, "-1002", "Script not found: " + script);
}

ApiReply answer_script_call(State& state, const std::filesystem::path& databases,
                            const ScriptCall& call) {
  if (auto refusal = server_refusal(state)) return *refusal;
  sync_hosting(state, databases);
  const auto hosted = find_hosted(state, call.database);
  if (!hosted || state["hosting"]["files"][*hosted].value("status", "") != "Normal") {
    return odata_error(404, "-1023", "Database not found: " + call.database);
  }
  const Json document = read_fmp12(databases / *hosted);
  if (auto refusal = account_refusal(document, call.credentials)) return *refusal;
  if (!valid_script_name(call.script)) return odata_error(400, "-1002", "Invalid script name");
  return script_outcome(state, document, hosted->substr(0, hosted->size() - 6), call.script);
}

// Every run is kept for tests to read back (GET /sim/runs/odata).
void record_run(State& state, const ScriptCall& call, const Json& parameter, int status) {
  state["runs"]["odata"].push_back(
      {{"database", call.database},
       {"script", call.script},
       {"parameter", parameter},
       {"account", call.credentials ? Json(call.credentials->first) : Json(nullptr)},
       {"status", status},
       {"at", epoch_seconds()}});
}

}  // namespace

ApiReply SimService::odata(const SimRequest& request, const std::string& rest) {
  const auto parts = split_path(rest);
  if (parts.size() != 2 || parts[1].rfind("Script.", 0) != 0 || request.method != "POST") {
    return odata_error(404, "-1002", "Resource not found");
  }
  const ScriptCall call{parts[0], parts[1].substr(7), basic_credentials(request)};
  ApiReply reply;
  int delay_seconds = 0;
  world_.transact([&](State& state) {
    const std::optional<Json> parameter = script_parameter(request.body);
    if (!parameter) {
      reply = odata_error(400, "-1002", "The request body is not JSON");
      return;
    }
    reply = answer_script_call(state, world_.databases(), call);
    record_run(state, call, *parameter, reply.status);
    if (const Json* fault = outcome_fault(state, call.database, call.script)) {
      delay_seconds = fault->value("delay_seconds", 0);
    }
  });
  // A script that takes its time (or, for a long delay, seems to hang); the world is not
  // held meanwhile.
  if (delay_seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(delay_seconds));
  return reply;
}

}  // namespace quarn::sim
