// The control interface under /sim/: read the engine's tables and the world, seed records,
// accounts and hosted files, and switch faults on. Refused (403) for requests that came
// through a proxy, so that only the host itself can use it. docs/simulator.md lists calls.
#include <algorithm>

#include "core/errors.h"
#include "fmp12_file.h"
#include "hosting.h"
#include "sim_service.h"

namespace quarn::sim {
namespace {

ApiReply ok(Json body = {{"ok", true}}) { return {200, std::move(body)}; }
ApiReply bad(const std::string& text) { return {400, {{"error", text}}}; }

const Json& member(const Json& body, const std::string& name) {
  if (!body.is_object() || !body.contains(name)) throw Error("'" + name + "'");
  return body[name];
}

std::string text_member(const Json& body, const std::string& name) {
  const Json& value = member(body, name);
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  throw Error("'" + name + "' must be text");
}

// A plain file name inside Data/Databases ending in .fmp12.
std::string database_file_name(const Json& body, const std::string& key) {
  std::string name = text_member(body, key);
  if (name.find('/') != std::string::npos || name == "." || name == ".." || name.empty()) {
    throw Error("Invalid file name: " + name);
  }
  if (name.size() < 6 || name.substr(name.size() - 6) != ".fmp12") name += ".fmp12";
  return name;
}

void add_account(Json& accounts, const Json& body) {
  const std::string account = text_member(body, "account");
  for (auto it = accounts.begin(); it != accounts.end(); ++it) {
    if ((*it).value("account", "") == account) {
      accounts.erase(it);
      break;
    }
  }
  accounts.push_back({{"account", account}, {"password_sha256", sha256_hex(text_member(body, "password"))}});
}

}  // namespace

ApiReply SimService::control(const SimRequest& request, const std::string& rest) {
  if (request.header("x-forwarded-for") || request.header("x-real-ip") || request.header("forwarded")) {
    return {403, {{"error", "The control interface answers only on the host itself"}}};
  }
  Json body = Json::object();
  if (!request.body.empty()) {
    body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return bad("The request body is not JSON");
  }
  const auto parts = split_path(rest);
  const std::string route = request.method + " " + (parts.empty() ? "" : parts[0]) +
                            (parts.size() > 1 ? "/" + parts[1] : "");
  try {
    ApiReply reply = {404, {{"error", "No such control call: " + request.method + " /sim/" + rest}}};
    if (route == "POST reset") {
      world_.reset_state();
      return ok();
    }
    world_.transact([&](State& state) {
      if (route == "GET health") {
        reply = ok({{"ok", true}, {"world", world_.folder().string()}});
      } else if (request.method == "GET" && parts.size() == 2 && parts[0] == "engine") {
        reply = ok(Engine(state, {}, nullptr).control_read(parts[1]));
      } else if (route == "GET engine") {
        reply = ok(Engine::layout_names());
      } else if (route == "GET files") {
        Json files = hosted_files_for_api(state, world_.databases());
        reply = ok(files);
      } else if (request.method == "GET" && parts.size() == 2 && parts[0] == "runs") {
        reply = ok(state["runs"].value(parts[1], Json::array()));
      } else if (route == "GET state") {
        reply = ok(state);
      } else if (route == "POST seed/engine-account") {
        add_account(state["engine"]["accounts"], body);
        reply = ok();
      } else if (route == "POST seed/admin-account") {
        add_account(state["server"]["admin_accounts"], body);
        reply = ok();
      } else if (request.method == "POST" && parts.size() == 3 && parts[0] == "seed" && parts[1] == "engine") {
        const std::string id = Engine(state, {}, nullptr).seed(parts[2], body.value("fieldData", Json::object()));
        reply = ok({{"recordId", id}});
      } else if (route == "POST seed/server") {
        for (const char* key : {"local_names", "admin_session_cap", "odata_enabled", "file_type"}) {
          if (body.contains(key)) state["server"][key] = body[key];
        }
        reply = ok();
      } else if (route == "POST seed/file") {
        const std::string name = database_file_name(body, "name");
        write_fmp12(world_.databases() / name, new_fmp12(body));
        sync_hosting(state, world_.databases());
        state["hosting"]["files"][name]["status"] = body.value("open", false) ? "Normal" : "Closed";
        reply = ok({{"file", name}, {"id", state["hosting"]["files"][name]["id"]}});
      } else if (route == "POST seed/file-account" || route == "POST seed/file-scripts") {
        const std::string name = database_file_name(body, "file");
        Json document = read_fmp12(world_.databases() / name);
        if (route == "POST seed/file-account") {
          Json seed = new_fmp12({{"accounts", {body}}});
          Json& accounts = document["accounts"];
          for (auto it = accounts.begin(); it != accounts.end(); ++it) {
            if ((*it).value("account", "") == text_member(body, "account")) {
              accounts.erase(it);
              break;
            }
          }
          accounts.push_back(seed["accounts"][0]);
        } else {
          document["design"]["scripts"] = member(body, "scripts");
          document["design"]["version"] = document["design"].value("version", 1) + 1;
        }
        write_fmp12(world_.databases() / name, document);
        reply = ok();
      } else if (route == "POST faults/expire-tokens") {
        const std::string api = body.value("api", "all");
        if (api == "all" || api == "data") state["sessions"]["data"] = Json::object();
        if (api == "all" || api == "admin") state["sessions"]["admin"] = Json::object();
        reply = ok();
      } else if (route == "POST faults/busy") {
        text_member(body, "layout");
        text_member(body, "recordId");
        Json fault = body;
        fault["recordId"] = text_member(body, "recordId");
        fault["count"] = body.value("count", 1);
        fault["code"] = body.contains("code") ? text_member(body, "code") : "301";
        state["faults"]["busy"].push_back(fault);
        reply = ok();
      } else if (route == "POST faults/fail-requests") {
        Json fault = body;
        fault["count"] = body.value("count", 1);
        if (body.contains("code")) fault["code"] = text_member(body, "code");
        state["faults"]["fail_requests"].push_back(fault);
        reply = ok();
      } else if (route == "POST faults/refuse-logins") {
        Json fault = body;
        fault["code"] = text_member(body, "code");
        fault["count"] = body.value("count", 1);
        state["faults"]["refuse_logins"].push_back(fault);
        reply = ok();
      } else if (route == "POST faults/server") {
        state["server"]["running"] = member(body, "running").get<bool>();
        reply = ok();
      } else if (route == "POST faults/clients") {
        sync_hosting(state, world_.databases());
        const auto name = find_hosted(state, text_member(body, "file"));
        if (!name) throw Error("No such hosted file: " + text_member(body, "file"));
        Json& file = state["hosting"]["files"][*name];
        file["clients"] = member(body, "count").get<int>();
        if (file["clients"] == 0 && file.value("status", "") == "Closing") file["status"] = "Closed";
        reply = ok();
      } else if (route == "POST faults/file-state") {
        const std::string file = database_file_name(body, "file");
        Json& faults = state["faults"]["file_state"];
        faults.erase(std::remove_if(faults.begin(), faults.end(),
                                    [&](const Json& f) { return f.value("file", "") == file; }),
                     faults.end());
        if (body.contains("status") && !body["status"].is_null()) {
          Json fault = {{"file", file}, {"status", text_member(body, "status")}};
          if (body.contains("count")) fault["count"] = body["count"];
          faults.push_back(fault);
        }
        reply = ok();
      } else if (route == "POST faults/odata") {
        const std::string file = text_member(body, "file");
        const std::string script = text_member(body, "script");
        Json& faults = state["faults"]["odata"];
        faults.erase(std::remove_if(faults.begin(), faults.end(),
                                    [&](const Json& f) {
                                      return f.value("file", "") == file && f.value("script", "") == script;
                                    }),
                     faults.end());
        if (!body.value("clear", false)) faults.push_back(body);
        reply = ok();
      } else if (route == "POST faults/migration") {
        const std::string behaviour = body.value("behaviour", "succeed");
        if (behaviour != "succeed" && behaviour != "fail" && behaviour != "run" && behaviour != "hang") {
          throw Error("behaviour must be succeed, fail, run or hang");
        }
        state["faults"]["migration"] = body;
        reply = ok();
      } else if (route == "POST faults/clear") {
        const Json defaults = default_state()["faults"];
        state["faults"] = defaults;
        reply = ok();
      }
    });
    return reply;
  } catch (const std::exception& error) {
    return bad(error.what());
  }
}

}  // namespace quarn::sim
