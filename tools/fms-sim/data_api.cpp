// The Data API (/fmi/data/{v1,v2,vLatest}/databases/{database}/...): sessions on the engine
// and on hosted module files (a file's own accounts, with fmrest), a file's script
// catalogue, and the engine's layouts: records, finds and scripts.
#include "core/errors.h"
#include "fmp12_file.h"
#include "hosting.h"
#include "sessions.h"
#include "sim_service.h"

namespace quarn::sim {
namespace {

// One Data API request, answered inside the world's transaction. `hosted` names the module
// file (open) the database stands for; it is empty for the engine.
struct DataCall {
  // The members are references, so a DataCall must not outlive the transaction callback in
  // data_api that builds it.
  State& state;
  const World& world;
  const RemoteFilesSource& remote;
  const SimRequest& request;
  const std::vector<std::string>& parts;  // {database, "sessions"|"scripts"|"layouts", ...}
  std::optional<std::string> hosted;

  bool engine() const { return !hosted; }
  const std::string& database() const { return parts[0]; }
};

// The same 802 answers a stopped server, an unknown database and a file that is not in status
// Normal, so a client cannot tell them apart.
ApiReply unable_to_open() { return data_error(500, "802", "Unable to open file"); }
ApiReply invalid_token() { return data_error(401, "952", "Invalid FileMaker Data API token (*)"); }
ApiReply bad_url() { return data_error(404, "1630", "URL format is incorrect"); }

// An empty body counts as an empty object, so calls without a body go through. Parsing with
// exceptions turned off marks bad input as discarded, which becomes an Error here rather than an
// ApiReply.
Json parse_body(const std::string& body) {
  if (body.empty()) return Json::object();
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded()) throw Error("The request body is not JSON");
  return parsed;
}

// The first fail-requests fault matching this engine request, consumed.
std::optional<ApiReply> failed_request(State& state, const std::string& method,
                                       const std::string& layout) {
  Json& faults = state["faults"]["fail_requests"];
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    // A fault that leaves out layout or method matches any value of it: {"method": "POST"} fails
    // the next POST on whichever layout, while a GET passes it by.
    if ((*it).contains("layout") && (*it).value("layout", "") != layout) continue;
    if ((*it).contains("method") && (*it).value("method", "") != method) continue;
    // The reply is built before use_up_fault receives the iterator, because the entry must not be
    // read after the list may have changed.
    const ApiReply reply = data_error((*it).value("http_status", 500), (*it).value("code", "500"),
                                      (*it).value("message", "Request failed"));
    use_up_fault(faults, it);
    return reply;
  }
  return std::nullopt;
}

// Opens a session only after every check has passed. A refusal set in the world comes first, so it
// answers even when the credentials are right. A request without credentials gets the same 212 as
// a wrong password.
ApiReply login(DataCall& call) {
  if (auto code = refused_login(call.state, "data", call.database())) {
    return data_error(401, *code,
                      *code == "952" ? "Invalid FileMaker Data API token (*)" : "Login refused");
  }
  const auto credentials = basic_credentials(call.request);
  const auto refused = [] {
    return data_error(401, "212", "Invalid user account and/or password; please try again");
  };
  if (!credentials) return refused();
  if (call.engine()) {
    if (!known_account(call.state["engine"]["accounts"], *credentials)) return refused();
  } else {
    const Json document = read_fmp12(call.world.databases() / *call.hosted);
    if (!account_matches(document, credentials->first, credentials->second)) return refused();
    // The privilege is looked at after the password, so only a caller with valid credentials sees
    // code 9 instead of 212.
    if (!account_has_privilege(document, credentials->first, "fmrest")) {
      return data_error(401, "9", "Insufficient privileges");
    }
  }
  drop_idle_sessions(call.state);
  return data_ok(
      {{"token", open_session(call.state, "data", call.database(), credentials->first)}});
}

// POST sessions logs in; DELETE sessions/{token} logs out a live session (an unknown or
// expired token answers 401 with 952, as any other request with it).
ApiReply sessions(DataCall& call) {
  if (call.request.method == "DELETE" && call.parts.size() == 3) {
    // The token to close comes from the path, not from the bearer header. That is why data_request
    // sends session calls here before it asks for a bearer token.
    if (!use_session(call.state, "data", call.parts[2], call.database())) return invalid_token();
    call.state["sessions"]["data"].erase(call.parts[2]);
    return data_ok();
  }
  if (call.request.method != "POST" || call.parts.size() != 2)
    return data_error(405, "1630", "URL format is incorrect");
  return login(call);
}

// For a hosted file the catalogue is read from disk on each call, so it follows the file's present
// content.
ApiReply scripts(DataCall& call) {
  if (call.engine()) return Engine(call.state, {}, call.remote).scripts();
  const Json document = read_fmp12(call.world.databases() / *call.hosted);
  return data_ok(
      {{"scripts", catalogue_for_api(document["design"].value("scripts", Json::array()))}});
}

// layouts/{layout}/records[/{id}], layouts/{layout}/_find, layouts/{layout}/script/{name}.
ApiReply engine_layout(DataCall& call) {
  // Only the engine has layouts here, so a layout request on a hosted file ends with 105 whatever
  // the layout is called.
  if (!call.engine()) return data_error(500, "105", "Layout is missing");
  const std::string& layout = call.parts[2];
  const std::string& method = call.request.method;
  // The fault is tried before the body is parsed and before the Engine is built, so a request
  // failed this way creates, edits or removes no record.
  if (auto failure = failed_request(call.state, method, layout)) return *failure;
  Engine db(call.state, hosted_files_for_api(call.state, call.world.databases()), call.remote);
  const Json body = parse_body(call.request.body);
  // Reading parts[2] and parts[3] relies on data_request, which passes on only paths of at least
  // four parts.
  const std::string& action = call.parts[3];
  if (action == "records" && call.parts.size() == 4) {
    return method == "POST" ? db.create(layout, body)
                            : db.list(layout, ReadRange::from_query(call.request.query));
  }
  if (action == "records" && call.parts.size() == 5) {
    if (method == "PATCH") return db.edit(layout, call.parts[4], body);
    if (method == "DELETE") return db.remove(layout, call.parts[4]);
    return db.get(layout, call.parts[4], ReadRange::from_query(call.request.query));
  }
  if (action == "_find" && method == "POST") return db.find(layout, body);
  // The parameter is taken from the query string; the parsed body plays no part in a script call.
  if (action == "script" && call.parts.size() == 5) {
    return db.run_script(layout, call.parts[4], call.request.query_value("script.param"));
  }
  return bad_url();
}

// The order of the checks decides the answer: server running, then database open, then sessions,
// then token, then path. A wrong path without a live token therefore gets 952, not 1630.
ApiReply data_request(DataCall& call) {
  if (!call.state["server"].value("running", true)) return unable_to_open();
  // The engine's name is compared in lower case, so its spelling in the URL may vary in case. For
  // the engine, hosted stays empty, which is what engine() tests.
  if (lower(call.database()) != kEngineName) {
    // Hosting is synced before the lookup, as find_hosted and the status test below both work on
    // the state that this call updates.
    sync_hosting(call.state, call.world.databases());
    call.hosted = find_hosted(call.state, call.database());
    if (!call.hosted ||
        call.state["hosting"]["files"][*call.hosted].value("status", "") != "Normal") {
      return unable_to_open();
    }
  }
  if (call.parts.size() >= 2 && call.parts[1] == "sessions") return sessions(call);
  const auto token = bearer_token(call.request);
  if (!token || !use_session(call.state, "data", *token, call.database())) return invalid_token();
  if (call.parts.size() == 2 && call.parts[1] == "scripts" && call.request.method == "GET")
    return scripts(call);
  if (call.parts.size() >= 4 && call.parts[1] == "layouts") return engine_layout(call);
  return bad_url();
}

}  // namespace

ApiReply SimService::data_api(const SimRequest& request, const std::string& rest) {
  const std::vector<std::string> parts = split_path(rest);
  // An empty path is turned away before the transaction starts, which also guarantees the parts[0]
  // that database() reads.
  if (parts.empty()) return data_error(404, "404", "Not found");
  ApiReply reply;
  world_.transact([&](State& state) {
    DataCall call{state, world_, remote_, request, parts, std::nullopt};
    reply = data_request(call);
  });
  return reply;
}

}  // namespace quarn::sim
