#include "ctl.h"

#include <httplib.h>

#include <optional>

#include "core/errors.h"
#include "http_server.h"
#include "server_link.h"
#include "sim_service.h"

namespace quarn::sim {
namespace {

constexpr const char* kUsage = R"(usage: fms-sim ctl [--world DIR] [--url http://127.0.0.1:PORT] [--direct] CALL
calls:
  get PATH                          GET /sim/PATH
  post PATH [JSON]                  POST /sim/PATH with the JSON body (default {})
  engine LAYOUT                     records of an engine layout (SubLog, @Files, ...)
  files                             hosted files and their status
  seed-engine-account ACCOUNT PASSWORD
  seed-admin-account ACCOUNT PASSWORD
  expire-tokens
  busy LAYOUT RECORD_ID COUNT [CODE]
  refuse-logins CODE [COUNT]
  server stop|start
  migration succeed|fail [EXIT_CODE]|run SECONDS|hang
  clear-faults
  reset
  port                              the service's port
)";

struct Call {
  std::string method;
  std::string path;
  Json body;
};

Call call_for(const std::vector<std::string>& words) {
  auto need = [&](size_t n) {
    if (words.size() < n) throw Error("missing arguments");
  };
  need(1);
  const std::string& verb = words[0];
  if (verb == "get") return need(2), Call{"GET", words[1], nullptr};
  if (verb == "post") {
    need(2);
    return {"POST", words[1], words.size() > 2 ? Json::parse(words[2]) : Json::object()};
  }
  if (verb == "engine") return need(2), Call{"GET", "engine/" + words[1], nullptr};
  if (verb == "files") return {"GET", "files", nullptr};
  if (verb == "seed-engine-account" || verb == "seed-admin-account") {
    need(3);
    return {"POST", verb == "seed-engine-account" ? "seed/engine-account" : "seed/admin-account",
            {{"account", words[1]}, {"password", words[2]}}};
  }
  if (verb == "expire-tokens") return {"POST", "faults/expire-tokens", Json::object()};
  if (verb == "busy") {
    need(4);
    return {"POST", "faults/busy",
            {{"layout", words[1]}, {"recordId", words[2]}, {"count", std::stoi(words[3])},
             {"code", words.size() > 4 ? words[4] : "301"}}};
  }
  if (verb == "refuse-logins") {
    need(2);
    return {"POST", "faults/refuse-logins", {{"code", words[1]}, {"count", words.size() > 2 ? std::stoi(words[2]) : 1}}};
  }
  if (verb == "server") return need(2), Call{"POST", "faults/server", {{"running", words[1] == "start"}}};
  if (verb == "migration") {
    need(2);
    Json body = {{"behaviour", words[1]}};
    if (words[1] == "fail" && words.size() > 2) body["exit_code"] = std::stoi(words[2]);
    if (words[1] == "run") body["seconds"] = words.size() > 2 ? std::stoi(words[2]) : 5;
    return {"POST", "faults/migration", body};
  }
  if (verb == "clear-faults") return {"POST", "faults/clear", Json::object()};
  if (verb == "reset") return {"POST", "reset", Json::object()};
  throw Error("unknown call '" + verb + "'");
}

std::string service_url(const std::optional<std::string>& url, const std::optional<std::string>& world) {
  if (url) return *url;
  return sim::service_url(locate_world(world).folder);
}

ApiReply over_http(const std::string& url, const Call& call) {
  httplib::Client client(url);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  const std::string path = "/sim/" + call.path;
  auto result = call.method == "GET" ? client.Get(path) : client.Post(path, call.body.dump(), "application/json");
  if (!result) throw Error("cannot reach the simulator at " + url);
  Json body = Json::parse(result->body, nullptr, false);
  return {result->status, body.is_discarded() ? Json(result->body) : body};
}

}  // namespace

int run_ctl(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  std::optional<std::string> world, url;
  bool direct = false;
  std::vector<std::string> words;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--world" && i + 1 < arguments.size()) {
      world = arguments[++i];
    } else if (arguments[i] == "--url" && i + 1 < arguments.size()) {
      url = arguments[++i];
    } else if (arguments[i] == "--direct") {
      direct = true;
    } else {
      words.push_back(arguments[i]);
    }
  }
  if (words.empty() || words[0] == "help") {
    (words.empty() ? err : out) << kUsage;
    return words.empty() ? 2 : 0;
  }
  try {
    if (words[0] == "port") {
      const std::string base = service_url(url, world);
      out << base.substr(base.rfind(':') + 1) << "\n";
      return 0;
    }
    const Call call = call_for(words);
    ApiReply reply;
    if (direct) {
      World local(locate_world(world));
      SimService service(local, fetch_remote_files);
      reply = service.handle({call.method, "/sim/" + call.path, {}, {}, call.body.is_null() ? "" : call.body.dump()});
    } else {
      reply = over_http(service_url(url, world), call);
    }
    out << reply.body.dump(2) << "\n";
    return reply.status == 200 ? 0 : 1;
  } catch (const std::exception& error) {
    err << "fms-sim ctl: " << error.what() << "\n" << kUsage;
    return 2;
  }
}

}  // namespace quarn::sim
