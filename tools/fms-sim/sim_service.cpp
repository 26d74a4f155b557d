/*
 * Routes a request by its path prefix to the control, Admin API, OData or Data API handler and
 * passes on the rest of the path. Replies are journalled once the handler is done, except those of
 * control requests, and exceptions become error replies. The path splitter and the hosted-file
 * listing are free functions that need no service.
 */
#include "sim_service.h"

#include <algorithm>

#include "core/errors.h"
#include "fmp12_file.h"
#include "hosting.h"

namespace quarn::sim {

std::optional<std::string> SimRequest::header(const std::string& lower_name) const {
  // The match is exact, so the caller must pass the name in lower case, as the keys are stored.
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::string> SimRequest::query_value(const std::string& name) const {
  // If the query repeats the name, any one of its values may come back.
  auto it = query.find(name);
  return it == query.end() ? std::nullopt : std::optional(it->second);
}

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    // Without a further slash, find gives npos and min makes it the path's end. "/fmi//data" gives
    // "fmi" and "data": the empty spans at 0 and 5 are skipped, and start reaches 11, past the
    // size of 10.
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
    // Stays false when read_fmp12 throws Error, so one unreadable file is still listed and does
    // not end the listing.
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

SimService::SimService(World& world, RemoteFilesSource remote)
    : world_(world), remote_(std::move(remote)) {}

ApiReply SimService::handle(const SimRequest& request) {
  try {
    const std::string& path = request.path;
    ApiReply reply;
    // Returns before the journal call, so control requests leave no entry.
    if (path.rfind("/sim/", 0) == 0) return control(request, path.substr(5));
    if (path.rfind("/fmi/admin/api/v2/", 0) == 0) {
      reply = admin_api(request, path.substr(18));
    } else if (path.rfind("/fmi/odata/v4/", 0) == 0) {
      // "/fmi/odata/v4/Sales/Script.Run" arrives as "Sales/Script.Run".
      reply = odata(request, path.substr(14));
    } else {
      const auto parts = split_path(path);
      if (parts.size() >= 4 && parts[0] == "fmi" && parts[1] == "data" &&
          (parts[2] == "v1" || parts[2] == "v2" || parts[2] == "vLatest") &&
          parts[3] == "databases") {
        reply = data_api(request, path.substr(path.find("/databases/") + 11));
      } else if (parts.size() == 4 && parts[0] == "fmi" && parts[1] == "data" &&
                 parts[3] == "productInfo" && request.method == "GET") {
        // What a client asks first to know the Data API is there (no session needed).
        reply = data_ok({{"productInfo", {{"name", "FileMaker Data API Engine (simulated)"}}}});
      } else {
        reply = data_error(404, "404", "Not found");
      }
    }
    // Runs after the handler's own transaction and any OData delay. OData bodies have no
    // "messages", so their code is logged as empty.
    world_.journal(
        {{"at", epoch_seconds()},
         {"method", request.method},
         {"path", path},
         {"status", reply.status},
         {"code",
          reply.body.contains("messages") ? reply.body["messages"][0].value("code", "") : ""}});
    return reply;
  } catch (const std::exception& error) {
    // Has the Data API's error form whichever interface failed.
    return data_error(500, "-1", error.what());
  }
}

}  // namespace quarn::sim
