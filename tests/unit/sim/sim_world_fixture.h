// A simulator world in a private temporary folder, with an administrator account and
// helpers to seed hosted files and run fmsadmin, for the simulator's tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "fmsadmin_tool.h"
#include "sim_service.h"
#include "support/temp_folder.h"
#include "world.h"

namespace quarn::sim::testing {

inline constexpr const char* kAdmin = "admin";
inline constexpr const char* kAdminPassword = "Adm1n pass";

class SimWorld {
 public:
  SimWorld() : world_({folder_.path() / "world", folder_.path() / "world" / "Data" / "Databases"}) {
    control("POST", "seed/admin-account", {{"account", kAdmin}, {"password", kAdminPassword}});
  }

  World& world() { return world_; }
  const std::filesystem::path& root() const { return folder_.path(); }

  // One request through the service, without any network.
  ApiReply request(const std::string& method, const std::string& path, const Json& body = nullptr,
                   std::map<std::string, std::string> headers = {},
                   std::multimap<std::string, std::string> query = {}) {
    SimService service(world_, nullptr);
    return service.handle(
        {method, path, std::move(query), std::move(headers), body.is_null() ? "" : body.dump()});
  }
  ApiReply control(const std::string& method, const std::string& path,
                   const Json& body = Json::object()) {
    return request(method, "/sim/" + path, body);
  }

  // A hosted file with account dev/pw (fmapp fmrest fmodata).
  void seed_file(const std::string& name, bool open, Json extra = Json::object()) {
    Json body = {
        {"name", name}, {"open", open}, {"accounts", {{{"account", "dev"}, {"password", "pw"}}}}};
    for (auto& [key, value] : extra.items()) body[key] = value;
    control("POST", "seed/file", body);
  }

  struct ToolRun {
    int status;
    std::string output;
  };
  // fmsadmin with the administrator's credentials appended.
  ToolRun fmsadmin(std::vector<std::string> words, const std::string& password = kAdminPassword) {
    words.insert(words.end(), {"-u", kAdmin, "-p", password});
    std::ostringstream out;
    std::istringstream in;
    const int status = run_fmsadmin(world_, words, out, in);
    return {status, out.str()};
  }

 private:
  quarn::testing::TempFolder folder_;
  World world_;
};

}  // namespace quarn::sim::testing
