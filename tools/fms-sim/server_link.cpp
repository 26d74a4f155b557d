/*
 * Finds the service through its port file and passes fmsadmin command lines to it as JSON over
 * HTTP. A missing port file, a failed request, a status other than 200 and an unparsable answer
 * all end as the same unreachable host.
 */
#include "server_link.h"

#include <httplib.h>

#include "core/errors.h"
#include "world.h"

namespace quarn::sim {
namespace {

// A backup of a large file takes the server minutes.
constexpr int kServerCommandSeconds = 6 * 60 * 60;

int host_unreachable(std::ostream& out) {
  out << "Error: 10502 (Host unreachable)\n";
  // An exit status holds one byte, so 10502 becomes 6.
  return 10502 % 256;
}

}  // namespace

std::string service_url(const std::filesystem::path& world_folder) {
  std::string port = read_file(world_folder / "sim.port");
  while (!port.empty() && (port.back() == '\n' || port.back() == ' ')) port.pop_back();
  return "http://127.0.0.1:" + port;
}

int fmsadmin_on_server(const std::filesystem::path& world_folder,
                       const std::vector<std::string>& arguments, std::ostream& out) {
  std::string url;
  try {
    url = service_url(world_folder);
  } catch (const Error&) {
    return host_unreachable(out);
  }
  httplib::Client client(url);
  client.set_connection_timeout(5);
  client.set_read_timeout(kServerCommandSeconds);
  const Json body = {{"arguments", arguments}};
  auto reply = client.Post("/sim/server/fmsadmin", body.dump(), "application/json");
  if (!reply || reply->status != 200) return host_unreachable(out);
  const Json answer = Json::parse(reply->body, nullptr, false);
  if (answer.is_discarded()) return host_unreachable(out);
  out << answer.value("output", "");
  // An answer without a status counts as failure, so a malformed reply cannot pass for success.
  return answer.value("status", 1);
}

}  // namespace quarn::sim
