// One FileMaker Server as the development handler sees it: the local server (the exact
// host text "localhost") or a remote production host, with its administrator account and
// the production handler's API key.
//
// It does two jobs, each through an object of its own: the server's Admin API session
// (`admin_session()`, fms/admin_session.h) and the client of a remote production handler
// (`production()`, fms/production_client.h). Building one contacts nothing;
// `connect_server` builds one and checks the server runs. It never talks to the engine.
//
// Used by one thread at a time: the request thread while it is built, then one pool
// thread. Lines it prints never show the password, token, API key or EAR key: they are
// masked wherever a line quotes a reply or an error, never in the line's own words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"
#include "fms/admin_session.h"
#include "fms/fmsadmin.h"
#include "fms/http_production_client.h"
#include "fms/server_peer.h"
#include "http/http_client.h"

namespace quarn::fms {

struct ServerFields {
  std::string admin_username;
  std::string admin_password;  // a secret
  std::string url;             // host (and port) as the request gave it
  std::optional<int64_t> server_id{};
  std::optional<int64_t> record_id{};
  std::optional<std::string> token{};    // the last Admin API session token; a secret
  std::optional<std::string> api_key{};  // the production handler's key; a secret
};

class ServerManager {
 public:
  // Contacts nothing. `local_host` is the name by which the local server is reached over
  // HTTPS: the one its certificate is made out to. `quoted_secrets` are further secrets a
  // peer's reply may echo (those of a payload sent to it).
  // The name has no default: a caller that forgot it would reach "localhost", which a real
  // certificate does not name.
  ServerManager(http::HttpClient& client, ServerFields fields, ConsolePrinter printer,
                std::string local_host, std::vector<std::string> quoted_secrets = {});

  const ServerFields& fields() const { return fields_; }
  bool is_local() const { return fields_.url == "localhost"; }
  // The host every HTTPS call to this server goes to: for the local server, the name its
  // certificate is made out to; for any other, the url as the request gave it.
  const std::string& https_host() const { return is_local() ? local_host_ : fields_.url; }
  AdminCredentials admin_account() const {
    return {fields_.admin_username, fields_.admin_password};
  }

  // A new Admin API session with this server, not yet signed in.
  AdminSession admin_session() const;
  // The client of this server's production handler.
  HttpProductionClient production() const;

  // The hosted-file requests of the production client under the names the module's
  // steps use; they fail as ProductionClient's open_file, close_file and file_status do.
  void perform_open_remote(const std::string& file_name,
                           const std::optional<std::string>& encryption_key) const {
    production().open_file(file_name, encryption_key);
  }
  void perform_close_remote(const std::string& file_name) const {
    production().close_file(file_name);
  }
  std::optional<std::string> perform_check_file_status(const std::string& file_name) const {
    return production().file_status(file_name);
  }

  // For a remote server: signs in, reads the status and signs out again, keeping the
  // session's token in `fields().token`; nothing is contacted for the local server. Throws
  // quarn::Error "FileMaker Server Error: Server is not running." for a status other than
  // "RUNNING", or the sign-in's or status read's error.
  void check_running();

 private:
  ServerPeer peer() const;

  http::HttpClient* client_;
  ServerFields fields_;
  ConsolePrinter print_;
  std::string local_host_;
  std::vector<std::string> quoted_secrets_;
};

// A ServerManager for `fields`, checked as check_running does.
ServerManager connect_server(http::HttpClient& client, ServerFields fields, ConsolePrinter printer,
                             std::string local_host, std::vector<std::string> quoted_secrets = {});

}  // namespace quarn::fms
