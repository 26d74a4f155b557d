// The simulator's HTTP service (fms-sim serve) in a child process with a world of the
// test's own, on a free loopback port, for integration tests that need the real protocol:
// start it, seed and read it through the control interface, and it stops with the object.
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/unique_fd.h"
#include "http_server.h"
#include "support/deadline.h"
#include "support/temp_folder.h"
#include "world.h"

namespace quarn::testing {

class SimulatorService {
 public:
  using Json = nlohmann::ordered_json;

  // The world lives in `folder`/world with its hosted files in world/Data/Databases.
  explicit SimulatorService(const std::filesystem::path& folder)
      : location_{folder / "world", folder / "world" / "Data" / "Databases"} {
    { sim::World world(location_); }  // made before the child starts, so it never races
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("SimulatorService: pipe failed");
    UniqueFd port_reader(ends[0]);
    UniqueFd port_writer(ends[1]);
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("SimulatorService: fork failed");
    if (child_ == 0) {
      port_reader.reset();
      sim::World world(location_);
      ::_exit(sim::serve(world, "127.0.0.1:0", [&](int port) {
        const std::string line = std::to_string(port) + "\n";
        if (::write(port_writer.get(), line.data(), line.size()) < 0) ::_exit(3);
        port_writer.reset();
      }));
    }
    // Only the child may hold the writing end: its exit before listening ends the read.
    port_writer.reset();
    try {
      port_ = read_port(port_reader.get());
    } catch (...) {
      stop();  // no destructor runs for a constructor that throws
      throw;
    }
  }

  ~SimulatorService() { stop(); }
  SimulatorService(const SimulatorService&) = delete;
  SimulatorService& operator=(const SimulatorService&) = delete;

  // Stops the service (SIGTERM) and returns its wait status; later calls return -1.
  int stop() {
    if (child_ <= 0) return -1;
    ::kill(child_, SIGTERM);
    const int status = wait_for_child(child_);
    child_ = -1;
    return status;
  }

  int port() const { return port_; }
  const sim::WorldLocation& location() const { return location_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A request to the service; throws when it does not answer.
  httplib::Response post(const std::string& path, const Json& body,
                         const httplib::Headers& headers = {}) const {
    httplib::Client client("127.0.0.1", port_);
    auto reply = client.Post(path, headers, body.dump(), "application/json");
    if (!reply) throw std::runtime_error("simulator not reachable: POST " + path);
    return *reply;
  }
  httplib::Response get(const std::string& path, const httplib::Headers& headers = {}) const {
    httplib::Client client("127.0.0.1", port_);
    auto reply = client.Get(path, headers);
    if (!reply) throw std::runtime_error("simulator not reachable: GET " + path);
    return *reply;
  }

  // A control call that must succeed ("seed/file", "faults/odata", ...); its JSON reply.
  Json control(const std::string& call, const Json& body) const {
    const httplib::Response reply = post("/sim/" + call, body);
    if (reply.status != 200)
      throw std::runtime_error("control call " + call + " answered " + reply.body);
    return Json::parse(reply.body);
  }
  // A control read ("engine/SubLog", "runs/odata", ...); its JSON reply.
  Json read(const std::string& call) const {
    const httplib::Response reply = get("/sim/" + call);
    if (reply.status != 200)
      throw std::runtime_error("control read " + call + " answered " + reply.body);
    return Json::parse(reply.body);
  }

  // The Data API's answer to a request that uses `token` on `database`, as "status code":
  // "401 952" once the session is closed.
  std::string data_api_answer_for(std::string database, const std::string& token) const {
    for (size_t at; (at = database.find(' ')) != std::string::npos;) database.replace(at, 1, "%20");
    const httplib::Response reply = get("/fmi/data/vLatest/databases/" + database + "/scripts",
                                        {{"Authorization", "Bearer " + token}});
    const Json body = Json::parse(reply.body, nullptr, false);
    const std::string code = body.is_object() ? body["messages"][0].value("code", "") : "";
    return std::to_string(reply.status) + " " + code;
  }

  // The journal's entries (method, path, status, code) whose path contains `part`.
  std::vector<Json> journal(const std::string& part) const {
    std::vector<Json> entries;
    std::ifstream stream(location_.folder / "journal.jsonl");
    for (std::string line; std::getline(stream, line);) {
      const Json entry = Json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("path", "").find(part) != std::string::npos)
        entries.push_back(entry);
    }
    return entries;
  }

 private:
  // The port the child writes once it listens; a real process needs real waiting, bounded
  // so that a service that never listens fails the test.
  static int read_port(int reader) {
    pollfd ready{reader, POLLIN, 0};
    if (::poll(&ready, 1, std::chrono::milliseconds(kTestDeadline).count()) != 1) {
      throw std::runtime_error("SimulatorService: the service did not listen in time");
    }
    char text[16] = {};
    const ssize_t got = ::read(reader, text, sizeof(text) - 1);
    if (got <= 0) throw std::runtime_error("SimulatorService: the service ended without listening");
    return std::stoi(std::string(text, static_cast<size_t>(got)));
  }

  sim::WorldLocation location_;
  pid_t child_ = -1;
  int port_ = 0;
};

}  // namespace quarn::testing
