// The production handler's API over HTTPS (`ProductionClient`), every call below
// /quarn/api/v1/prod/ with the handler's API key in `X-API-KEY`. Each call is one request;
// the client keeps no state. See fms/production_client.h for what each call answers.
#pragma once

#include <string_view>

#include "fms/fmsadmin.h"
#include "fms/production_client.h"
#include "fms/server_peer.h"

namespace quarn::fms {

class HttpProductionClient final : public ProductionClient {
 public:
  // `account` is sent with the hosted-file requests; `api_key` with every request.
  HttpProductionClient(ServerPeer peer, std::optional<std::string> api_key,
                       AdminCredentials account);

  Json create(const std::string& migration_id, const Json& payload) override;
  Json close_source(const std::string& migration_id, const Json& payload) override;
  Json move_source(const std::string& migration_id, const Json& payload) override;
  void run(const std::string& migration_id, const Json& payload) override;
  Json kill(const std::string& migration_id) override;
  Json upload(const std::string& migration_id, const std::string& file_name,
              const std::filesystem::path& folder) override;
  StatusReply status(const std::string& migration_id) override;
  LogPart log(const std::string& migration_id, uint64_t from, uint64_t max_bytes) override;
  Json rehearse(const std::string& migration_id, const Json& payload) override;
  Json rehearsal(const std::string& migration_id) override;
  void open_file(const std::string& file_name,
                 const std::optional<std::string>& encryption_key) override;
  void close_file(const std::string& file_name) override;
  std::optional<std::string> file_status(const std::string& file_name) override;

 private:
  std::string address(std::string_view endpoint) const;
  http::Headers headers(bool json) const;
  // A request whose missing reply means the production host was lost.
  http::HttpResponse send_step(const http::HttpRequest& request);
  // Posts the step `{step}` of the migration; a status other than 200 or 201 fails with
  // "{status} : {body}".
  http::HttpResponse post_step(const std::string& migration_id, std::string_view step,
                               const Json& payload);
  // GETs `migration/{id}/{what}`; a status other than 200 fails.
  Json read(const std::string& migration_id, std::string_view what);
  Json file_request_body(const std::string& file_name) const;
  http::HttpResponse post_file_request(std::string_view endpoint, const Json& body,
                                       const std::string& failure);
  // Runs one call; its failure is printed, secrets and `ear_key` masked, and passed on.
  template <typename Call>
  auto printing_failure(std::string_view doing, Call call,
                        const std::optional<std::string>& ear_key = std::nullopt)
      -> decltype(call());

  ServerPeer peer_;
  std::optional<std::string> api_key_;
  AdminCredentials account_;
};

}  // namespace quarn::fms
