#include "fms/server_manager.h"

#include "core/errors.h"

namespace quarn::fms {

ServerManager::ServerManager(http::HttpClient& client, ServerFields fields, ConsolePrinter printer,
                             std::string local_host, std::vector<std::string> quoted_secrets)
    : client_(&client),
      fields_(std::move(fields)),
      print_(std::move(printer)),
      local_host_(std::move(local_host)),
      quoted_secrets_(std::move(quoted_secrets)) {}

ServerPeer ServerManager::peer() const {
  std::vector<std::string> secrets{fields_.admin_password};
  if (fields_.api_key) secrets.push_back(*fields_.api_key);
  secrets.insert(secrets.end(), quoted_secrets_.begin(), quoted_secrets_.end());
  return {client_, fields_.url, https_host(), print_, std::move(secrets)};
}

AdminSession ServerManager::admin_session() const { return {peer(), admin_account()}; }

HttpProductionClient ServerManager::production() const {
  return {peer(), fields_.api_key, admin_account()};
}

void ServerManager::check_running() {
  if (is_local()) return;
  AdminSession session = admin_session();
  session.sign_in();
  fields_.token = session.token();
  const std::string status = session.status();
  session.sign_out();
  if (status != "RUNNING") {
    print_("ERROR: FileMaker Server on " + fields_.url + " is not running");
    throw Error("FileMaker Server Error: Server is not running.");
  }
}

ServerManager connect_server(http::HttpClient& client, ServerFields fields, ConsolePrinter printer,
                             std::string local_host, std::vector<std::string> quoted_secrets) {
  ServerManager server(client, std::move(fields), std::move(printer), std::move(local_host),
                       std::move(quoted_secrets));
  server.check_running();
  return server;
}

}  // namespace quarn::fms
