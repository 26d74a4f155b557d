// The simulated server's HTTP interfaces, independent of any HTTP library: the Data API
// (/fmi/data/{v1,v2,vLatest}/databases/...), the Admin API (/fmi/admin/api/v2/...), OData
// (/fmi/odata/v4/...) and the control interface (/sim/...). Each request runs as one
// World transaction. Thread-safe: the World serialises requests. Each interface has a
// file of its own: data_api.cpp, admin_api.cpp, odata.cpp, control.cpp.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "api_reply.h"
#include "engine.h"
#include "world.h"

namespace quarn::sim {

struct SimRequest {
  std::string method;
  std::string path;  // decoded, without the query
  std::multimap<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& lower_name) const;
  std::optional<std::string> query_value(const std::string& name) const;
};

class SimService {
 public:
  SimService(World& world, RemoteFilesSource remote);

  // The answer to one request. Never throws: failures become error replies.
  ApiReply handle(const SimRequest& request);

 private:
  ApiReply data_api(const SimRequest& request, const std::string& rest);
  ApiReply admin_api(const SimRequest& request, const std::string& rest);
  ApiReply odata(const SimRequest& request, const std::string& rest);
  ApiReply control(const SimRequest& request, const std::string& rest);
  ApiReply fmsadmin_in_server(const Json& body);

  World& world_;
  RemoteFilesSource remote_;
};

// The hosted files of the world as [{"filename", "status", ...}] (status "NORMAL"...).
Json hosted_files_for_api(State& state, const std::filesystem::path& databases);

// Splits "a/b/c" into {"a","b","c"} (empty parts dropped).
std::vector<std::string> split_path(const std::string& path);

}  // namespace quarn::sim
