#include "sim_service.h"

#include <algorithm>

#include "core/errors.h"
#include "fmp12_file.h"
#include "hosting.h"

namespace quarn::sim {
namespace {

constexpr long long kSessionIdleSeconds = 15 * 60;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), ::tolower);
  return text;
}

// "account:password" of a Basic authorisation header.
std::optional<std::pair<std::string, std::string>> basic_credentials(const SimRequest& request) {
  const auto header = request.header("authorization");
  if (!header || lower(header->substr(0, 6)) != "basic ") return std::nullopt;
  const auto decoded = base64_decode(header->substr(6));
  if (!decoded) return std::nullopt;
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::pair(decoded->substr(0, colon), decoded->substr(colon + 1));
}

std::optional<std::string> bearer_token(const SimRequest& request) {
  const auto header = request.header("authorization");
  if (!header || lower(header->substr(0, 7)) != "bearer ") return std::nullopt;
  return header->substr(7);
}

// The first refuse-logins fault for `api` and `database`, consumed; nothing if none applies.
std::optional<std::string> refused_login(State& state, const std::string& api, const std::string& database) {
  Json& faults = state["faults"]["refuse_logins"];
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    const std::string code = (*it).value("code", "952");
    const std::string fault_api = (*it).value("api", code == "956" ? "admin" : "data");
    if (fault_api != api && fault_api != "any") continue;
    if ((*it).contains("database") && lower((*it).value("database", "")) != lower(database)) continue;
    const int left = (*it).value("count", 1) - 1;
    if (left <= 0) {
      faults.erase(it);
    } else {
      (*it)["count"] = left;
    }
    return code;
  }
  return std::nullopt;
}

// True when `token` names a live session of `kind` ("data"/"admin") for `database`;
// its last use is then now.
bool use_session(State& state, const std::string& kind, const std::string& token, const std::string& database) {
  Json& sessions = state["sessions"][kind];
  if (!sessions.contains(token)) return false;
  Json& session = sessions[token];
  if (epoch_seconds() - session.value("last_used", 0LL) > kSessionIdleSeconds ||
      lower(session.value("database", "")) != lower(database)) {
    return false;
  }
  session["last_used"] = epoch_seconds();
  return true;
}

void drop_idle_sessions(State& state) {
  for (const char* kind : {"data", "admin"}) {
    Json& sessions = state["sessions"][kind];
    for (auto it = sessions.begin(); it != sessions.end();) {
      it = epoch_seconds() - it.value().value("last_used", 0LL) > kSessionIdleSeconds ? sessions.erase(it)
                                                                                         : std::next(it);
    }
  }
}

Json parse_body(const std::string& body) {
  if (body.empty()) return Json::object();
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded()) throw Error("The request body is not JSON");
  return parsed;
}

// The first fail-requests fault matching this engine request, consumed.
std::optional<ApiReply> failed_request(State& state, const std::string& method, const std::string& layout) {
  Json& faults = state["faults"]["fail_requests"];
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if ((*it).contains("layout") && (*it).value("layout", "") != layout) continue;
    if ((*it).contains("method") && (*it).value("method", "") != method) continue;
    const ApiReply reply = data_error((*it).value("http_status", 500), (*it).value("code", "500"),
                                      (*it).value("message", "Request failed"));
    const int left = (*it).value("count", 1) - 1;
    if (left <= 0) {
      faults.erase(it);
    } else {
      (*it)["count"] = left;
    }
    return reply;
  }
  return std::nullopt;
}

ApiReply invalid_token() { return data_error(401, "952", "Invalid FileMaker Data API token (*)"); }

// The hosted name of a Data API or OData database name ("Sales" for Sales.fmp12).
std::optional<std::string> hosted_database(State& state, const std::filesystem::path& databases,
                                           const std::string& database) {
  sync_hosting(state, databases);
  return find_hosted(state, database);
}

}  // namespace

std::optional<std::string> SimRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::string> SimRequest::query_value(const std::string& name) const {
  auto it = query.find(name);
  return it == query.end() ? std::nullopt : std::optional(it->second);
}

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

Json hosted_files_for_api(State& state, const std::filesystem::path& databases) {
  sync_hosting(state, databases);
  Json files = Json::array();
  const std::string prefix = state["server"].value("file_type", "filelinux:");
  for (auto& [name, entry] : state["hosting"]["files"].items()) {
    std::string status = entry.value("status", "Closed");
    std::transform(status.begin(), status.end(), status.begin(), ::toupper);
    bool encrypted = false;
    try {
      encrypted = is_encrypted(read_fmp12(databases / name));
    } catch (const Error&) {
    }
    files.push_back({{"id", entry.value("id", "")},
                     {"filename", name},
                     {"folder", prefix + databases.string() + "/"},
                     {"status", status},
                     {"clients", entry.value("clients", 0)},
                     {"isEncrypted", encrypted}});
  }
  return files;
}

SimService::SimService(World& world, RemoteFilesSource remote) : world_(world), remote_(std::move(remote)) {}

ApiReply SimService::handle(const SimRequest& request) {
  try {
    const std::string& path = request.path;
    ApiReply reply;
    if (path.rfind("/sim/", 0) == 0) return control(request, path.substr(5));
    if (path.rfind("/fmi/admin/api/v2/", 0) == 0) {
      reply = admin_api(request, path.substr(18));
    } else if (path.rfind("/fmi/odata/v4/", 0) == 0) {
      reply = odata(request, path.substr(14));
    } else {
      const auto parts = split_path(path);
      if (parts.size() >= 4 && parts[0] == "fmi" && parts[1] == "data" &&
          (parts[2] == "v1" || parts[2] == "v2" || parts[2] == "vLatest") && parts[3] == "databases") {
        reply = data_api(request, path.substr(path.find("/databases/") + 11));
      } else {
        reply = data_error(404, "404", "Not found");
      }
    }
    world_.journal({{"at", epoch_seconds()},
                    {"method", request.method},
                    {"path", path},
                    {"status", reply.status},
                    {"code", reply.body.contains("messages") ? reply.body["messages"][0].value("code", "") : ""}});
    return reply;
  } catch (const std::exception& error) {
    return data_error(500, "-1", error.what());
  }
}

ApiReply SimService::data_api(const SimRequest& request, const std::string& rest) {
  const auto parts = split_path(rest);
  if (parts.empty()) return data_error(404, "404", "Not found");
  const std::string database = parts[0];
  const bool engine = lower(database) == kEngineName;
  ApiReply reply;
  world_.transact([&](State& state) {
    if (!state["server"].value("running", true)) {
      reply = data_error(500, "802", "Unable to open file");
      return;
    }
    std::optional<std::string> hosted;
    if (!engine) {
      hosted = hosted_database(state, world_.databases(), database);
      if (!hosted || state["hosting"]["files"][*hosted].value("status", "") != "Normal") {
        reply = data_error(500, "802", "Unable to open file");
        return;
      }
    }
    // Sessions: log in and out.
    if (parts.size() >= 2 && parts[1] == "sessions") {
      if (request.method == "DELETE" && parts.size() == 3) {
        state["sessions"]["data"].erase(parts[2]);
        reply = data_ok();
        return;
      }
      if (request.method != "POST" || parts.size() != 2) {
        reply = data_error(405, "1630", "URL format is incorrect");
        return;
      }
      if (auto code = refused_login(state, "data", database)) {
        reply = data_error(401, *code, *code == "952" ? "Invalid FileMaker Data API token (*)" : "Login refused");
        return;
      }
      const auto credentials = basic_credentials(request);
      bool valid = false;
      if (credentials && engine) {
        for (const Json& account : state["engine"]["accounts"]) {
          valid = valid || (account.value("account", "") == credentials->first &&
                            account.value("password_sha256", "") == sha256_hex(credentials->second));
        }
      } else if (credentials) {
        const Json document = read_fmp12(world_.databases() / *hosted);
        valid = account_matches(document, credentials->first, credentials->second);
        if (valid && !account_has_privilege(document, credentials->first, "fmrest")) {
          reply = data_error(401, "9", "Insufficient privileges");
          return;
        }
      }
      if (!valid) {
        reply = data_error(401, "212", "Invalid user account and/or password; please try again");
        return;
      }
      drop_idle_sessions(state);
      const std::string token = new_token();
      state["sessions"]["data"][token] = {{"database", database}, {"account", credentials->first},
                                          {"last_used", epoch_seconds()}};
      reply = data_ok({{"token", token}});
      return;
    }
    const auto token = bearer_token(request);
    if (!token || !use_session(state, "data", *token, database)) {
      reply = invalid_token();
      return;
    }
    if (parts.size() == 2 && parts[1] == "scripts" && request.method == "GET") {
      if (engine) {
        reply = Engine(state, {}, remote_).scripts();
      } else {
        const Json document = read_fmp12(world_.databases() / *hosted);
        reply = data_ok({{"scripts", catalogue_for_api(document["design"].value("scripts", Json::array()))}});
      }
      return;
    }
    if (parts.size() < 4 || parts[1] != "layouts") {
      reply = data_error(404, "1630", "URL format is incorrect");
      return;
    }
    if (!engine) {
      reply = data_error(500, "105", "Layout is missing");
      return;
    }
    const std::string& layout = parts[2];
    if (auto failure = failed_request(state, request.method, layout)) {
      reply = *failure;
      return;
    }
    Engine db(state, hosted_files_for_api(state, world_.databases()), remote_);
    const Json body = parse_body(request.body);
    if (parts[3] == "records" && parts.size() == 4) {
      reply = request.method == "POST" ? db.create(layout, body) : db.list(layout);
    } else if (parts[3] == "records" && parts.size() == 5) {
      if (request.method == "PATCH") {
        reply = db.edit(layout, parts[4], body);
      } else if (request.method == "DELETE") {
        reply = db.remove(layout, parts[4]);
      } else {
        reply = db.get(layout, parts[4]);
      }
    } else if (parts[3] == "_find" && request.method == "POST") {
      reply = db.find(layout, body);
    } else if (parts[3] == "script" && parts.size() == 5) {
      reply = db.run_script(layout, parts[4], request.query_value("script.param"));
    } else {
      reply = data_error(404, "1630", "URL format is incorrect");
    }
  });
  return reply;
}

ApiReply SimService::admin_api(const SimRequest& request, const std::string& rest) {
  ApiReply reply;
  world_.transact([&](State& state) {
    drop_idle_sessions(state);
    if (rest == "user/auth" && request.method == "POST") {
      if (auto code = refused_login(state, "admin", "")) {
        reply = admin_error(401, *code,
                            *code == "956" ? "Maximum number of Admin API sessions exceeded" : "Login refused");
        return;
      }
      const auto credentials = basic_credentials(request);
      bool valid = false;
      for (const Json& account : state["server"]["admin_accounts"]) {
        valid = valid || (credentials && account.value("account", "") == credentials->first &&
                          account.value("password_sha256", "") == sha256_hex(credentials->second));
      }
      if (!valid) {
        reply = admin_error(401, "212", "Invalid user account and/or password; please try again");
        return;
      }
      if (static_cast<int>(state["sessions"]["admin"].size()) >= state["server"].value("admin_session_cap", 5)) {
        reply = admin_error(400, "956", "Maximum number of Admin API sessions exceeded");
        return;
      }
      const std::string token = new_token();
      state["sessions"]["admin"][token] = {{"database", ""}, {"account", credentials->first},
                                           {"last_used", epoch_seconds()}};
      reply = admin_ok({{"token", token}});
      return;
    }
    if (rest.rfind("user/auth/", 0) == 0 && request.method == "DELETE") {
      const std::string token = rest.substr(10);
      reply = state["sessions"]["admin"].erase(token) ? admin_ok() : admin_error(401, "952", "Invalid token");
      return;
    }
    const auto token = bearer_token(request);
    if (!token || !use_session(state, "admin", *token, "")) {
      reply = admin_error(401, "952", "Invalid token");
      return;
    }
    if (rest == "server/status" && request.method == "GET") {
      reply = admin_ok({{"status", state["server"].value("running", true) ? "RUNNING" : "STOPPED"}});
    } else if (rest == "databases" && request.method == "GET") {
      reply = admin_ok({{"databases", hosted_files_for_api(state, world_.databases())}});
    } else {
      reply = admin_error(404, "-1002", "Not found");
    }
  });
  return reply;
}

}  // namespace quarn::sim
