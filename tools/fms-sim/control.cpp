// The control interface under /sim/: read the engine's tables and the world, seed records,
// accounts and hosted files, and switch faults on. Refused (403) for requests that came
// through a proxy, so that only the host itself can use it. docs/simulator.md lists calls.
#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "fmp12_file.h"
#include "fmsadmin_tool.h"
#include "hosting.h"
#include "sim_service.h"

namespace quarn::sim {
namespace {

// The default body {"ok": true} answers the calls that change something and have nothing else to
// report.
ApiReply ok(Json body = {{"ok", true}}) { return {200, std::move(body)}; }
ApiReply bad(const std::string& text) { return {400, {{"error", text}}}; }

// The result refers into the body itself, so it must not outlive the call. The object test comes
// first because a body may be any JSON value, such as an array. A missing member ends the call by
// an exception, which SimService::control turns into a 400.
const Json& member(const Json& body, const std::string& name) {
  if (!body.is_object() || !body.contains(name)) throw Error("'" + name + "'");
  return body[name];
}

std::string text_member(const Json& body, const std::string& name) {
  const Json& value = member(body, name);
  if (value.is_string()) return value.get<std::string>();
  // A number is taken as its JSON text, so {"recordId": 17} and {"recordId": "17"} name the same
  // record.
  if (value.is_number()) return value.dump();
  throw Error("'" + name + "' must be text");
}

// A plain file name inside Data/Databases ending in .fmp12.
std::string database_file_name(const Json& body, const std::string& key) {
  std::string name = text_member(body, key);
  // The name is later joined to the databases folder, so a slash could lead to another folder, and
  // an empty name would become a file called just .fmp12.
  if (name.find('/') != std::string::npos || name == "." || name == ".." || name.empty()) {
    throw Error("Invalid file name: " + name);
  }
  // The length test must come first, as size() - 6 would wrap around for a shorter name. "Main"
  // becomes "Main.fmp12"; the comparison is case-sensitive, so "Main.FMP12" becomes
  // "Main.FMP12.fmp12".
  if (name.size() < 6 || name.substr(name.size() - 6) != ".fmp12") name += ".fmp12";
  return name;
}

// Seeding an existing account replaces its entry, so doing it again sets a new password. The state
// keeps the SHA-256 hash, not the password. Erasing invalidates the iterator, hence the break
// right after it.
void add_account(Json& accounts, const Json& body) {
  const std::string account = text_member(body, "account");
  for (auto it = accounts.begin(); it != accounts.end(); ++it) {
    if ((*it).value("account", "") == account) {
      accounts.erase(it);
      break;
    }
  }
  accounts.push_back(
      {{"account", account}, {"password_sha256", sha256_hex(text_member(body, "password"))}});
}

// One control call: the state it may change, the world's folders, the JSON body and the
// parts of its path after /sim/.
struct ControlCall {
  // Refers to the state of the running transaction, so handlers must not keep it after they
  // return.
  State& state;
  const World& world;
  const Json& body;
  const std::vector<std::string>& parts;
};

using ControlHandler = ApiReply (*)(ControlCall&);

// A call's method and path; "*" in the path stands for any one part.
struct ControlRoute {
  std::string_view method;
  std::string_view path;
  ControlHandler handler;
};

ApiReply health(ControlCall& call) {
  return ok({{"ok", true}, {"world", call.world.folder().string()}});
}
ApiReply engine_layouts(ControlCall&) { return ok(Engine::layout_names()); }
ApiReply engine_records(ControlCall& call) {
  // Reading needs neither hosted files nor a remote source, which serve only the server refresh
  // script, so both are left empty.
  return ok(Engine(call.state, {}, nullptr).control_read(call.parts[1]));
}
ApiReply hosted_files(ControlCall& call) {
  return ok(hosted_files_for_api(call.state, call.world.databases()));
}
// The second path part is the key of a run list: runs/migrations gives what run_data_migration has
// recorded. A key without runs gives an empty array.
ApiReply runs(ControlCall& call) {
  return ok(call.state["runs"].value(call.parts[1], Json::array()));
}
ApiReply whole_state(ControlCall& call) { return ok(call.state); }

ApiReply seed_engine_account(ControlCall& call) {
  add_account(call.state["engine"]["accounts"], call.body);
  return ok();
}

ApiReply seed_admin_account(ControlCall& call) {
  add_account(call.state["server"]["admin_accounts"], call.body);
  return ok();
}

// {"fieldData": {...}} and, optionally, the record's "recordId".
ApiReply seed_engine_record(ControlCall& call) {
  // Left empty, the engine numbers the record itself; an id that the table already holds is
  // refused by Engine::seed.
  std::optional<std::string> record_id;
  if (call.body.contains("recordId")) record_id = text_member(call.body, "recordId");
  return ok(Engine(call.state, {}, nullptr)
                .seed(call.parts[2], call.body.value("fieldData", Json::object()), record_id));
}

ApiReply seed_server(ControlCall& call) {
  // Other members of the body are ignored, and a setting that is not sent keeps its value.
  // Engine::refresh_server uses local_names to tell which URLs mean this server.
  for (const char* key : {"local_names", "admin_session_cap", "odata_enabled", "file_type"}) {
    if (call.body.contains(key)) call.state["server"][key] = call.body[key];
  }
  return ok();
}

ApiReply seed_file(ControlCall& call) {
  const std::string name = database_file_name(call.body, "name");
  write_fmp12(call.world.databases() / name, new_fmp12(call.body));
  // Syncing has to follow the write, so that the new file has its hosting entry, with the id
  // returned below, before the status is set.
  sync_hosting(call.state, call.world.databases());
  Json& hosted = call.state["hosting"]["files"][name];
  hosted["status"] = call.body.value("open", false) ? "Normal" : "Closed";
  return ok({{"file", name}, {"id", hosted["id"]}});
}

ApiReply seed_file_account(ControlCall& call) {
  const std::string name = database_file_name(call.body, "file");
  Json document = read_fmp12(call.world.databases() / name);
  Json& accounts = document["accounts"];
  const std::string account = text_member(call.body, "account");
  accounts.erase(std::remove_if(accounts.begin(), accounts.end(),
                                [&](const Json& a) { return a.value("account", "") == account; }),
                 accounts.end());
  // new_fmp12 builds a one-account document from the body and its first account is taken, which
  // gives the entry the same form as accounts seeded with a new file.
  accounts.push_back(new_fmp12({{"accounts", {call.body}}})["accounts"][0]);
  write_fmp12(call.world.databases() / name, document);
  return ok();
}

// A new script catalogue is a design change: the file's design version moves on.
ApiReply seed_file_scripts(ControlCall& call) {
  const std::string name = database_file_name(call.body, "file");
  Json document = read_fmp12(call.world.databases() / name);
  document["design"]["scripts"] = member(call.body, "scripts");
  // A design without a version counts as version 1, so its first new catalogue makes it 2, and
  // version 4 becomes 5.
  document["design"]["version"] = document["design"].value("version", 1) + 1;
  write_fmp12(call.world.databases() / name, document);
  return ok();
}

ApiReply expire_tokens(ControlCall& call) {
  const std::string api = call.body.value("api", "all");
  // An empty object drops all sessions of that interface at once. With {"api": "data"} the admin
  // sessions stay; without "api" both kinds go.
  if (api == "all" || api == "data") call.state["sessions"]["data"] = Json::object();
  if (api == "all" || api == "admin") call.state["sessions"]["admin"] = Json::object();
  return ok();
}

ApiReply busy_record(ControlCall& call) {
  // Called only for its check: Engine::busy_fault needs the layout to find the table the fault
  // applies to.
  text_member(call.body, "layout");
  Json fault = call.body;
  fault["recordId"] = text_member(call.body, "recordId");
  fault["count"] = call.body.value("count", 1);
  // Engine::busy_fault words code "101" as a missing record and other codes, such as this default,
  // as a record in use.
  fault["code"] = call.body.contains("code") ? text_member(call.body, "code") : "301";
  call.state["faults"]["busy"].push_back(fault);
  return ok();
}

ApiReply fail_requests(ControlCall& call) {
  Json fault = call.body;
  fault["count"] = call.body.value("count", 1);
  if (call.body.contains("code")) fault["code"] = text_member(call.body, "code");
  call.state["faults"]["fail_requests"].push_back(fault);
  return ok();
}

ApiReply refuse_logins(ControlCall& call) {
  Json fault = call.body;
  fault["code"] = text_member(call.body, "code");
  fault["count"] = call.body.value("count", 1);
  call.state["faults"]["refuse_logins"].push_back(fault);
  return ok();
}

ApiReply server_running(ControlCall& call) {
  // Only a JSON boolean passes; the text "true" makes get throw and the call answers 400.
  call.state["server"]["running"] = member(call.body, "running").get<bool>();
  return ok();
}

ApiReply connected_clients(ControlCall& call) {
  sync_hosting(call.state, call.world.databases());
  const auto name = find_hosted(call.state, text_member(call.body, "file"));
  if (!name) throw Error("No such hosted file: " + text_member(call.body, "file"));
  Json& file = call.state["hosting"]["files"][*name];
  file["clients"] = member(call.body, "count").get<int>();
  // A close that waits for its clients ends when the last one leaves: count 0 turns "Closing" into
  // "Closed", while a "Normal" file stays open.
  if (file["clients"] == 0 && file.value("status", "") == "Closing") file["status"] = "Closed";
  return ok();
}

// Faults kept per key: a new one replaces the one with the same key.
void replace_fault(Json& faults, const std::function<bool(const Json&)>& same,
                   std::optional<Json> fault) {
  // Erasing before adding keeps at most one fault per key, and lets an empty `fault` simply remove
  // the old one.
  faults.erase(std::remove_if(faults.begin(), faults.end(), same), faults.end());
  if (fault) faults.push_back(std::move(*fault));
}

ApiReply file_state(ControlCall& call) {
  const std::string file = database_file_name(call.body, "file");
  std::optional<Json> fault;
  // A missing or null status leaves `fault` empty, so {"file": "Main"} lifts the fault of
  // Main.fmp12 and {"file": "Main", "status": "Closed"} sets one.
  if (call.body.contains("status") && !call.body["status"].is_null()) {
    fault = Json{{"file", file}, {"status", text_member(call.body, "status")}};
    if (call.body.contains("count")) (*fault)["count"] = call.body["count"];
  }
  replace_fault(
      call.state["faults"]["file_state"],
      [&](const Json& f) { return f.value("file", "") == file; }, fault);
  return ok();
}

ApiReply odata_outcome(ControlCall& call) {
  const std::string file = text_member(call.body, "file");
  const std::string script = text_member(call.body, "script");
  replace_fault(
      call.state["faults"]["odata"],
      [&](const Json& f) { return f.value("file", "") == file && f.value("script", "") == script; },
      call.body.value("clear", false) ? std::nullopt : std::optional<Json>(call.body));
  return ok();
}

ApiReply migration_behaviour(ControlCall& call) {
  const std::string behaviour = call.body.value("behaviour", "succeed");
  if (behaviour != "succeed" && behaviour != "fail" && behaviour != "run" && behaviour != "hang") {
    throw Error("behaviour must be succeed, fail, run or hang");
  }
  // The whole body is kept because follow_behaviour reads further members, such as "seconds",
  // "exit_code" and "partial_target". It replaces the previous behaviour.
  call.state["faults"]["migration"] = call.body;
  return ok();
}

ApiReply clear_faults(ControlCall& call) {
  // The faults come from the default state rather than an empty object, so the lists start out as
  // they do in a new world.
  call.state["faults"] = default_state()["faults"];
  return ok();
}

const ControlRoute kControlRoutes[] = {
    {"GET", "health", health},
    {"GET", "engine", engine_layouts},
    {"GET", "engine/*", engine_records},
    {"GET", "files", hosted_files},
    {"GET", "runs/*", runs},
    {"GET", "state", whole_state},
    {"POST", "seed/engine-account", seed_engine_account},
    {"POST", "seed/admin-account", seed_admin_account},
    {"POST", "seed/engine/*", seed_engine_record},
    {"POST", "seed/server", seed_server},
    {"POST", "seed/file", seed_file},
    {"POST", "seed/file-account", seed_file_account},
    {"POST", "seed/file-scripts", seed_file_scripts},
    {"POST", "faults/expire-tokens", expire_tokens},
    {"POST", "faults/busy", busy_record},
    {"POST", "faults/fail-requests", fail_requests},
    {"POST", "faults/refuse-logins", refuse_logins},
    {"POST", "faults/server", server_running},
    {"POST", "faults/clients", connected_clients},
    {"POST", "faults/file-state", file_state},
    {"POST", "faults/odata", odata_outcome},
    {"POST", "faults/migration", migration_behaviour},
    {"POST", "faults/clear", clear_faults},
};

bool route_matches(const ControlRoute& route, const std::string& method,
                   const std::vector<std::string>& parts) {
  if (route.method != method) return false;
  const std::vector<std::string> pattern = split_path(std::string(route.path));
  if (pattern.size() != parts.size()) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (pattern[i] != "*" && pattern[i] != parts[i]) return false;
  }
  return true;
}

}  // namespace

// An fmsadmin command that the server process carries out itself (fmsadmin's BACKUP): run
// here, in the service, as the server's account. Its own transaction, like every fmsadmin call.
ApiReply SimService::fmsadmin_in_server(const Json& body) {
  const std::vector<std::string> arguments =
      member(body, "arguments").get<std::vector<std::string>>();
  std::ostringstream out;
  std::istringstream no_answers;
  const int status = run_fmsadmin(world_, arguments, out, no_answers);
  return ok({{"status", status}, {"output", out.str()}});
}

ApiReply SimService::control(const SimRequest& request, const std::string& rest) {
  if (request.header("x-forwarded-for") || request.header("x-real-ip") ||
      request.header("forwarded")) {
    return {403, {{"error", "The control interface answers only on the host itself"}}};
  }
  Json body = Json::object();
  if (!request.body.empty()) {
    // With exceptions switched off, a parse error yields a discarded value, which gets its own 400
    // text here. An empty body skips this and counts as {}.
    body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return bad("The request body is not JSON");
  }
  const std::vector<std::string> parts = split_path(rest);
  try {
    // A reset replaces the state files whole, outside any transaction.
    if (request.method == "POST" && parts == std::vector<std::string>{"reset"}) {
      world_.reset_state();
      return ok();
    }
    // Kept out of the route table because run_fmsadmin works on the world itself and must not run
    // inside the transaction that table calls get.
    if (request.method == "POST" && parts == std::vector<std::string>{"server", "fmsadmin"}) {
      return fmsadmin_in_server(body);
    }
    for (const ControlRoute& route : kControlRoutes) {
      if (!route_matches(route, request.method, parts)) continue;
      ApiReply reply;
      // The handler's reply leaves the transaction through the captured variable. An exception
      // from the handler passes out of transact and becomes a 400 below.
      world_.transact([&](State& state) {
        ControlCall call{state, world_, body, parts};
        reply = route.handler(call);
      });
      return reply;
    }
    return {404, {{"error", "No such control call: " + request.method + " /sim/" + rest}}};
  } catch (const std::exception& error) {
    return bad(error.what());
  }
}

}  // namespace quarn::sim
