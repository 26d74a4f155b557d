/*
 * Carries out one command-line call to the simulator's control interface and prints the JSON
 * reply. run_ctl() separates the options from the words, looks the verb up in a table and runs its
 * handler, which in nearly every case builds a Call and hands it to send_call(). That sends it
 * over HTTP to the running service or, with --direct, handles it in this process. The usage text
 * is made from the same table, so a new entry is callable and listed at once. The exit status is 0
 * for a reply of 200, 1 for another reply and 2 when the call could not be carried out.
 */
#include "ctl.h"

#include <httplib.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "core/errors.h"
#include "http_server.h"
#include "server_link.h"
#include "sim_service.h"

namespace quarn::sim {
namespace {

using Words = std::vector<std::string>;  // the verb first, then its arguments

struct Call {
  std::string method;
  std::string path;
  Json body;
};

// Where a call goes: the options given before the verb.
struct Target {
  std::optional<std::string> world;
  std::optional<std::string> url;
  bool direct = false;
};

struct Verb {
  std::string name;
  std::string arguments;  // as the usage shows them; [...] ones may be left out
  std::string description;
  size_t required = 0;  // arguments that must be given
  std::function<int(const Target&, const Words&, std::ostream& out)> handler;
};

std::string service_url(const std::optional<std::string>& url,
                        const std::optional<std::string>& world) {
  // A given URL wins, and the world is then not looked up at all.
  if (url) return *url;
  // The qualifier is needed: unqualified, the name would find only the two-argument function being
  // defined here.
  return sim::service_url(locate_world(world).folder);
}

ApiReply over_http(const std::string& url, const Call& call) {
  httplib::Client client(url);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  const std::string path = "/sim/" + call.path;
  auto result = call.method == "GET" ? client.Get(path)
                                     : client.Post(path, call.body.dump(), "application/json");
  // The result is empty only when no response came; an error status is still a reply and is passed
  // on.
  if (!result) throw Error("cannot reach the simulator at " + url);
  Json body = Json::parse(result->body, nullptr, false);
  // A body that is not JSON is kept as a JSON string, so send_call() can print it like the others.
  return {result->status, body.is_discarded() ? Json(result->body) : body};
}

// Sends the call to the service (or, with --direct, to the world in this process) and
// prints the JSON reply; 0 when it answered 200.
int send_call(const Target& target, const Call& call, std::ostream& out) {
  ApiReply reply;
  if (target.direct) {
    World local(locate_world(target.world));
    SimService service(local, fetch_remote_files);
    // A null body must become empty text: dumped, it would be "null", which control() would parse
    // as a JSON null instead of using its default {}.
    reply = service.handle(
        {call.method, "/sim/" + call.path, {}, {}, call.body.is_null() ? "" : call.body.dump()});
  } else {
    reply = over_http(service_url(target.url, target.world), call);
  }
  out << reply.body.dump(2) << "\n";
  return reply.status == 200 ? 0 : 1;
}

// A verb that is one call to the control interface, built from its words.
template <typename BuildCall>
auto calling(BuildCall build) {
  // `build` is captured by value because the handler lives on in the table after calling() has
  // returned.
  return [build](const Target& target, const Words& words, std::ostream& out) {
    return send_call(target, build(words), out);
  };
}

int print_port(const Target& target, const Words&, std::ostream& out) {
  const std::string base = service_url(target.url, target.world);
  out << base.substr(base.rfind(':') + 1) << "\n";
  return 0;
}

// The second word counts only for two behaviours: "fail 3" adds an exit_code of 3, and "run" adds
// its seconds, 5 when left out. An unknown behaviour is passed on, and the control interface
// refuses it.
Json migration_behaviour(const Words& words) {
  Json body = {{"behaviour", words[1]}};
  if (words[1] == "fail" && words.size() > 2) body["exit_code"] = std::stoi(words[2]);
  if (words[1] == "run") body["seconds"] = words.size() > 2 ? std::stoi(words[2]) : 5;
  return body;
}

Json seeded_account(const Words& words) { return {{"account", words[1]}, {"password", words[2]}}; }

const std::vector<Verb>& verbs() {
  // Built once, at the first use, and kept until the program ends, so references to its entries
  // stay valid. The number in each entry must cover every word its handler reads without a check.
  static const std::vector<Verb> table = {
      {"get", "PATH", "GET /sim/PATH", 1, calling([](const Words& w) {
         return Call{"GET", w[1], nullptr};
       })},
      {"post", "PATH [JSON]", "POST /sim/PATH with the JSON body (default {})", 1,
       calling([](const Words& w) {
         // Text that is not JSON throws here, before anything is sent.
         return Call{"POST", w[1], w.size() > 2 ? Json::parse(w[2]) : Json::object()};
       })},
      {"engine", "LAYOUT", "records of an engine layout (SubLog, @Files, ...)", 1,
       calling([](const Words& w) {
         return Call{"GET", "engine/" + w[1], nullptr};
       })},
      {"files", "", "hosted files and their status", 0, calling([](const Words&) {
         return Call{"GET", "files", nullptr};
       })},
      {"seed-engine-account", "ACCOUNT PASSWORD", "an account the engine accepts", 2,
       calling([](const Words& w) {
         return Call{"POST", "seed/engine-account", seeded_account(w)};
       })},
      {"seed-admin-account", "ACCOUNT PASSWORD", "an account the Admin API accepts", 2,
       calling([](const Words& w) {
         return Call{"POST", "seed/admin-account", seeded_account(w)};
       })},
      {"expire-tokens", "", "every Data API and Admin API session ends", 0,
       calling([](const Words&) {
         return Call{"POST", "faults/expire-tokens", Json::object()};
       })},
      {"busy", "LAYOUT RECORD_ID COUNT [CODE]",
       "the record answers busy (CODE, else 301) COUNT times", 3, calling([](const Words& w) {
         return Call{"POST",
                     "faults/busy",
                     {{"layout", w[1]},
                      {"recordId", w[2]},
                      {"count", std::stoi(w[3])},
                      {"code", w.size() > 4 ? w[4] : "301"}}};
       })},
      {"refuse-logins", "CODE [COUNT]", "the next COUNT logins (else 1) fail with CODE", 1,
       calling([](const Words& w) {
         return Call{"POST",
                     "faults/refuse-logins",
                     {{"code", w[1]}, {"count", w.size() > 2 ? std::stoi(w[2]) : 1}}};
       })},
      {"server", "stop|start", "the server stops or runs again", 1, calling([](const Words& w) {
         return Call{"POST", "faults/server", {{"running", w[1] == "start"}}};
       })},
      {"migration", "succeed|fail [EXIT_CODE]|run SECONDS|hang", "how FMDataMigration behaves", 1,
       calling([](const Words& w) {
         return Call{"POST", "faults/migration", migration_behaviour(w)};
       })},
      {"clear-faults", "", "every fault above is lifted", 0, calling([](const Words&) {
         return Call{"POST", "faults/clear", Json::object()};
       })},
      {"reset", "", "the world as new", 0, calling([](const Words&) {
         return Call{"POST", "reset", Json::object()};
       })},
      {"port", "", "the service's port", 0, print_port},
  };
  return table;
}

std::string usage() {
  const auto call_text = [](const Verb& verb) {
    return "  " + verb.name + (verb.arguments.empty() ? "" : " " + verb.arguments);
  };
  size_t column = 0;  // where the descriptions line up
  // The two extra characters keep a gap between the longest call and its description.
  for (const Verb& verb : verbs()) column = std::max(column, call_text(verb).size() + 2);
  std::string text =
      "usage: fms-sim ctl [--world DIR] [--url http://127.0.0.1:PORT] [--direct] CALL\ncalls:\n";
  for (const Verb& verb : verbs()) {
    std::string line = call_text(verb);
    line.resize(column, ' ');
    text += line + verb.description + "\n";
  }
  return text;
}

const Verb& verb_named(const std::string& name) {
  for (const Verb& verb : verbs()) {
    if (verb.name == name) return verb;
  }
  throw Error("unknown call '" + name + "'");
}

// Splits the options from the verb and its arguments.
Words read_options(const std::vector<std::string>& arguments, Target& target) {
  Words words;
  for (size_t i = 0; i < arguments.size(); ++i) {
    // Options are recognised at every position, also after the verb. An option that lacks its
    // value at the end of the line is taken as an ordinary word.
    if (arguments[i] == "--world" && i + 1 < arguments.size()) {
      target.world = arguments[++i];
    } else if (arguments[i] == "--url" && i + 1 < arguments.size()) {
      target.url = arguments[++i];
    } else if (arguments[i] == "--direct") {
      target.direct = true;
    } else {
      words.push_back(arguments[i]);
    }
  }
  return words;
}

}  // namespace

int run_ctl(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  Target target;
  const Words words = read_options(arguments, target);
  // Asking for help is a success and prints to `out`; giving no call at all prints the same text
  // to `err` and ends with 2.
  if (words.empty() || words[0] == "help") {
    (words.empty() ? err : out) << usage();
    return words.empty() ? 2 : 0;
  }
  try {
    const Verb& verb = verb_named(words[0]);
    // `required` leaves out the verb itself, hence the 1: "busy" needs 3 arguments, so 4 words.
    // This check is what lets the handlers read words[1] and on.
    if (words.size() < verb.required + 1) throw Error("missing arguments");
    return verb.handler(target, words, out);
  } catch (const std::exception& error) {
    err << "fms-sim ctl: " << error.what() << "\n" << usage();
    return 2;
  }
}

}  // namespace quarn::sim
