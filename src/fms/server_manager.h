// One FileMaker Server as the development handler sees it: the local server (the exact
// host text "localhost") or a remote production host.
//
// It holds Admin API sessions (log in, read the server status, log out) and is the client
// of a remote production handler: the steps of a migration, and opening, closing and
// reading the status of one of its hosted files. It never talks to the engine.
//
// A peer's refusal (an HTTP status or an Admin API code that is not success) is a
// quarn::Error of kind kPeerRefused carrying that status and code; callers decide by them.
//
// Used by one thread at a time: the request thread while it is built, then one pool
// thread. Lines it prints never show the password, token, API key or EAR key: they are
// masked wherever a line quotes a reply or an error, never in the line's own words.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"
#include "http/http_client.h"

namespace quarn::fms {

struct ServerFields {
  std::string admin_username;
  std::string admin_password;  // a secret
  std::string url;             // host (and port) as the request gave it
  std::optional<int64_t> server_id{};
  std::optional<int64_t> record_id{};
  std::optional<std::string> token{};    // Admin API session token; a secret
  std::optional<std::string> api_key{};  // the production handler's key; a secret
};

class ServerManager {
 public:
  // Logs in and checks the server runs, unless url is exactly "localhost" (then nothing
  // is contacted). Throws quarn::Error "FileMaker Server Error: Server is not running."
  // or the login's or status read's error. `local_host` is the name by which the local
  // server is reached over HTTPS: the one its certificate is made out to. `quoted_secrets`
  // are further secrets a peer's reply may echo (those of a payload sent to it).
  ServerManager(http::HttpClient& client, ServerFields fields,
                ConsolePrinter printer = standard_output_printer(),
                std::string local_host = "localhost", std::vector<std::string> quoted_secrets = {});

  const ServerFields& fields() const { return fields_; }
  bool is_local() const { return fields_.url == "localhost"; }
  // The host every HTTPS call to this server goes to: for the local server, the name its
  // certificate is made out to; for any other, the url as the request gave it.
  const std::string& https_host() const { return is_local() ? local_host_ : fields_.url; }

  // Opens an Admin API session and keeps its token. Throws quarn::Error
  // "{code} [{message}]" when the Admin API refuses (956: too many sessions), or
  // "{http status} [{message}]".
  void authenticate();

  // The server's status word ("RUNNING"); always ends the session. Throws quarn::Error
  // with the Admin API's message.
  std::string status();

  // Ends the Admin API session, if any. Never throws.
  void close_session();

  // A migration step (create, close_source, move_source, kill, ...): its JSON reply.
  // Throws quarn::Error "{status} : {body}" or "Lost connection to the server {url}", and
  // http::ReplyTooLarge "Reply larger than {cap} bytes from the server {url}" for a reply
  // past the cap (as do the two reads below).
  nlohmann::ordered_json post_migration_step(std::string_view endpoint,
                                             const nlohmann::ordered_json& payload);

  // Starts the run of a migration; the production handler's accepting it is all there is
  // to know. Throws as post_migration_step.
  void start_migration_run(std::string_view endpoint, const nlohmann::ordered_json& payload);

  // The status endpoint's JSON reply. Throws quarn::Error "Could not fetch migration log"
  // for a status other than 200, or "Lost connection to the server {url}".
  nlohmann::ordered_json read_migration_status(std::string_view endpoint);

  // What a read of part of a migration's log brought.
  struct LogPart {
    enum class Kind {
      kFrom,        // the bytes from the asked offset on (206)
      kWhole,       // the whole log: the peer does not do ranges (200)
      kNothingNew,  // the log ends at or before the asked offset (416)
    };
    Kind kind = Kind::kWhole;
    std::string bytes;
  };

  // At most `max_bytes` of the log endpoint's text from byte `from` on, asked for with a
  // Range header. Throws quarn::Error "Could not fetch migration log" for any other status,
  // or "Lost connection to the server {url}".
  LogPart read_migration_log(std::string_view endpoint, uint64_t from, uint64_t max_bytes);

  // Streams `{filepath}/{filename}` as the form part "file". Throws quarn::Error with the
  // HTTP status as text, or the transport's or parser's error.
  nlohmann::ordered_json perform_migration_worker_upload(std::string_view endpoint,
                                                         const std::string& filename,
                                                         const std::string& filepath);

  // Throws quarn::Error "Error opening {file} on {url}: {status}, {body}".
  void perform_open_remote(const std::string& file_name,
                           const std::optional<std::string>& encryption_key);
  // Throws quarn::Error "Error closing {file} on {url}: {status}, {body}".
  void perform_close_remote(const std::string& file_name);
  // The member `status` of the reply (absent when missing). Throws quarn::Error
  // "Error checking status of {file} on {url}: {status}, {body}".
  std::optional<std::string> perform_check_file_status(const std::string& file_name);

 private:
  std::string address(std::string_view path) const;
  http::Headers production_headers(bool json) const;
  http::HttpResponse send_to_production(const http::HttpRequest& request);
  // Posts a step; a status other than 200 or 201 fails with "{status} : {body}".
  http::HttpResponse post_to_production(std::string_view endpoint,
                                        const nlohmann::ordered_json& payload);
  nlohmann::ordered_json file_request_body(const std::string& file_name) const;
  http::HttpResponse post_file_request(std::string_view endpoint,
                                       const nlohmann::ordered_json& body,
                                       const std::string& failure);
  // Prints a console line with the password, token, API key and `ear_key` masked.
  void print(std::string_view line) const;
  // A reply or an error placed into a line, with every secret of this server masked.
  std::string quoted(std::string_view outside,
                     const std::optional<std::string>& ear_key = std::nullopt) const;
  // Runs one operation; its failure is printed and passed on unchanged.
  template <typename Operation>
  auto printing_failure(std::string_view doing, Operation operation,
                        const std::optional<std::string>& ear_key = std::nullopt)
      -> decltype(operation());

  http::HttpClient& client_;
  ServerFields fields_;
  ConsolePrinter print_;
  std::string local_host_;
  std::vector<std::string> quoted_secrets_;
};

}  // namespace quarn::fms
