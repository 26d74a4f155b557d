#include "http_server.h"

#include <httplib.h>
#include <pthread.h>

#include <csignal>
#include <iostream>
#include <thread>

#include "core/atomic_file.h"
#include "sim_service.h"

namespace quarn::sim {
namespace {

// Blocks SIGINT and SIGTERM in every thread and stops `server` from a thread that waits
// for them (stopping from a signal handler would not be safe).
void stop_on_signals(httplib::Server& server) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([&server, signals] {
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  }).detach();
}

SimRequest to_sim_request(const httplib::Request& request) {
  SimRequest out{request.method, request.path, {}, {}, request.body};
  for (const auto& [key, value] : request.params) out.query.emplace(key, value);
  for (const auto& [key, value] : request.headers) {
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    out.headers[lower] = value;
  }
  return out;
}

void route_everything(httplib::Server& server, SimService& service) {
  auto handler = [&service](const httplib::Request& request, httplib::Response& response) {
    const ApiReply reply = service.handle(to_sim_request(request));
    response.status = reply.status;
    response.set_content(reply.body.dump(), "application/json");
  };
  const std::string all = R"(/.*)";
  server.Get(all, handler);
  server.Post(all, handler);
  server.Patch(all, handler);
  server.Put(all, handler);
  server.Delete(all, handler);
}

// The port bound on `host`: `wanted`, or any free one when it is 0; -1 when none is.
int bind_port(httplib::Server& server, const std::string& host, int wanted) {
  if (wanted == 0) return server.bind_to_any_port(host);
  return server.bind_to_port(host, wanted) ? wanted : -1;
}

// Tells the world's readers (sim.port), the console and the caller where the service is.
void announce(const World& world, const std::string& host, int port,
              const OnListening& on_listening) {
  replace_file_whole(world.folder() / "sim.port", std::to_string(port) + "\n", kWorldFileMode);
  std::cout << "fms-sim: serving world " << world.folder().string() << " on http://" << host << ":"
            << port << std::endl;
  if (on_listening) on_listening(port);
}

}  // namespace

RemoteFiles fetch_remote_files(const std::string& host, const std::string& token) {
  httplib::SSLClient client(host, 443);
  client.set_ca_cert_path("/etc/ssl/certs/ca-certificates.crt");
  client.enable_server_certificate_verification(true);
  client.set_connection_timeout(10);
  client.set_read_timeout(10);
  auto result = client.Get("/fmi/admin/api/v2/databases", {{"Authorization", "Bearer " + token}});
  if (!result) return {std::nullopt, "1631"};
  if (result->status == 401) return {std::nullopt, "952"};
  const Json body = Json::parse(result->body, nullptr, false);
  if (result->status != 200 || body.is_discarded() || !body.contains("response"))
    return {std::nullopt, "1631"};
  return {body["response"].value("databases", Json::array()), ""};
}

int serve(World& world, const std::string& listen, const OnListening& on_listening) {
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos) {
    std::cerr << "fms-sim serve: --listen must be HOST:PORT\n";
    return 2;
  }
  const std::string host = listen.substr(0, colon);
  SimService service(world, fetch_remote_files);
  httplib::Server server;
  server.set_keep_alive_timeout(2);
  server.set_payload_max_length(size_t{64} * 1024 * 1024);
  route_everything(server, service);
  const int port = bind_port(server, host, std::stoi(listen.substr(colon + 1)));
  if (port <= 0) {
    std::cerr << "fms-sim serve: cannot listen on " << listen << "\n";
    return 1;
  }
  // The server makes its task queue as its accept loop starts, when it already counts as
  // running: from then on a signal stops it, so that is when the port is announced.
  server.new_task_queue = [&] {
    announce(world, host, port, on_listening);
    return new httplib::ThreadPool(8);
  };
  stop_on_signals(server);
  server.listen_after_bind();
  std::error_code ignored;
  std::filesystem::remove(world.folder() / "sim.port", ignored);
  return 0;
}

}  // namespace quarn::sim
