#include "fms/server_manager.h"

#include "core/console.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/failure_report.h"
#include "core/info_file.h"
#include "core/secret_mask.h"
#include "http/byte_range.h"

namespace quarn::fms {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kAdminAuth = "/fmi/admin/api/v2/user/auth";
constexpr std::string_view kAdminStatus = "/fmi/admin/api/v2/server/status";
constexpr std::string_view kProductionApi = "/quarn/api/v1/prod/";

// messages[0] of an Admin API reply: its `code` and `text`. Throws quarn::Error "'name'"
// for a missing member.
struct AdminMessage {
  std::string code;
  std::string text;
};

AdminMessage first_message(const Json& reply) {
  const Json& messages = required_member(reply, "messages");
  if (!messages.is_array() || messages.empty()) throw Error("'messages'");
  return {text_of(required_member(messages[0], "code")),
          text_of(required_member(messages[0], "text"))};
}

}  // namespace

ServerManager::ServerManager(http::HttpClient& client, ServerFields fields, ConsolePrinter printer,
                             std::string local_host, std::vector<std::string> quoted_secrets)
    : client_(client),
      fields_(std::move(fields)),
      print_(std::move(printer)),
      local_host_(std::move(local_host)),
      quoted_secrets_(std::move(quoted_secrets)) {
  if (is_local()) return;
  authenticate();
  if (status() != "RUNNING") {
    print("ERROR: FileMaker Server on " + fields_.url + " is not running");
    throw Error("FileMaker Server Error: Server is not running.");
  }
}

void ServerManager::print(std::string_view line) const { print_(line); }

std::string ServerManager::quoted(std::string_view outside,
                                  const std::optional<std::string>& ear_key) const {
  return mask_known_secrets(
      mask_secret_values(std::string(outside),
                         {fields_.admin_password, fields_.token, fields_.api_key, ear_key}),
      quoted_secrets_);
}

template <typename Operation>
auto ServerManager::printing_failure(std::string_view doing, Operation operation,
                                     const std::optional<std::string>& ear_key)
    -> decltype(operation()) {
  return reporting_failure(
      [&](const std::exception& e) {
        print("ERROR: " + std::string(doing) + " on " + fields_.url +
              " failed: " + quoted(e.what(), ear_key));
      },
      operation);
}

std::string ServerManager::address(std::string_view path) const {
  return "https://" + https_host() + std::string(path);
}

void ServerManager::authenticate() {
  std::optional<Error> failure;
  try {
    const http::HttpResponse reply =
        client_.send({http::Method::kPost,
                      address(kAdminAuth),
                      {{"Content-Type", "application/json"},
                       {"Authorization", "Basic " + base64_encode(fields_.admin_username + ":" +
                                                                  fields_.admin_password)}},
                      {},
                      std::nullopt});
    const Json document = reply.json();
    // The token is kept, or given up, before any check: a refused login holds none.
    const auto response = document.find("response");
    fields_.token.reset();
    if (response != document.end() && response->is_object() && response->contains("token")) {
      fields_.token = text_of((*response)["token"]);
    }
    const AdminMessage message = first_message(document);
    if (message.code != "0") {
      failure = Error::refused_by_peer(message.code + " [" + message.text + "]", reply.status,
                                       message.code);
    } else if (reply.status != 200) {
      failure = Error::refused_by_peer(std::to_string(reply.status) + " [" + message.text + "]",
                                       reply.status, message.code);
    }
  } catch (const Error& e) {
    failure = e;
  }
  if (failure) {
    print("ERROR: Could not log in to the Admin API of " + fields_.url + ": " +
          quoted(failure->what()));
    throw *failure;
  }
}

std::string ServerManager::status() {
  std::optional<Error> failure;
  try {
    const http::HttpResponse reply =
        client_.send({http::Method::kGet,
                      address(kAdminStatus),
                      {{"Content-Type", "application/json"},
                       {"Authorization", "Bearer " + fields_.token.value_or("")}},
                      {},
                      std::nullopt});
    const Json document = reply.json();
    const AdminMessage message = first_message(document);
    if (reply.status == 200 && message.code == "0") {
      std::string status =
          text_of(required_member(required_member(document, "response"), "status"));
      close_session();
      return status;
    }
    failure = Error::refused_by_peer(message.text, reply.status, message.code);
  } catch (const Error& e) {
    failure = e;
  }
  print("ERROR: Could not read the status of " + fields_.url + ": " + quoted(failure->what()));
  close_session();
  throw *failure;
}

void ServerManager::close_session() {
  if (!fields_.token) return;
  try {
    const http::HttpResponse reply = client_.send(
        {http::Method::kDelete,
         address(std::string(kAdminAuth) + "/" + percent_encode_segment(*fields_.token)),
         {},
         {},
         std::nullopt});
    print(reply.status == 200 ? "DEBUG: Closed the Admin API session on " + fields_.url
                              : "WARNING: Closing the Admin API session on " + fields_.url +
                                    " answered " + std::to_string(reply.status));
  } catch (const std::exception& e) {
    print("WARNING: Could not close the Admin API session on " + fields_.url + ": " +
          quoted(e.what()));
  }
}

http::Headers ServerManager::production_headers(bool json) const {
  http::Headers headers{{"X-API-KEY", fields_.api_key.value_or("")}};
  if (json) headers.emplace("Content-Type", "application/json");
  return headers;
}

// A migration step; a reply that never came means the production host was lost. A reply
// refused for its size did come: it keeps its kind and says so, naming the host.
http::HttpResponse ServerManager::send_to_production(const http::HttpRequest& request) {
  try {
    return client_.send(request);
  } catch (const http::ReplyTooLarge& e) {
    print("ERROR: " + quoted(e.what()));
    throw http::ReplyTooLarge(std::string(e.what()) + " from the server " + fields_.url);
  } catch (const Error& e) {
    print("ERROR: " + quoted(e.what()));
    throw Error("Lost connection to the server " + fields_.url);
  }
}

http::HttpResponse ServerManager::post_to_production(std::string_view endpoint,
                                                     const Json& payload) {
  http::HttpResponse reply = send_to_production(
      {http::Method::kPost, address(std::string(kProductionApi) + std::string(endpoint)),
       production_headers(true), payload, std::nullopt});
  if (reply.status != 200 && reply.status != 201) {
    throw Error::refused_by_peer(std::to_string(reply.status) + " : " + reply.body, reply.status);
  }
  return reply;
}

Json ServerManager::post_migration_step(std::string_view endpoint, const Json& payload) {
  return printing_failure("Migration step " + std::string(endpoint),
                          [&] { return post_to_production(endpoint, payload).json(); });
}

void ServerManager::start_migration_run(std::string_view endpoint, const Json& payload) {
  printing_failure("Migration step " + std::string(endpoint),
                   [&] { post_to_production(endpoint, payload); });
}

Json ServerManager::read_migration_status(std::string_view endpoint) {
  return printing_failure("Migration request " + std::string(endpoint), [&] {
    const http::HttpResponse reply =
        send_to_production({http::Method::kGet,
                            address(std::string(kProductionApi) + std::string(endpoint)),
                            production_headers(true),
                            {},
                            std::nullopt});
    if (reply.status != 200) {
      throw Error::refused_by_peer("Could not fetch migration log", reply.status);
    }
    return reply.json();
  });
}

ServerManager::LogPart ServerManager::read_migration_log(std::string_view endpoint, uint64_t from,
                                                         uint64_t max_bytes) {
  return printing_failure("Migration request " + std::string(endpoint), [&] {
    http::Headers headers = production_headers(true);
    headers["Range"] = http::range_from(from, max_bytes);
    http::HttpResponse reply =
        send_to_production({http::Method::kGet,
                            address(std::string(kProductionApi) + std::string(endpoint)),
                            std::move(headers),
                            {},
                            std::nullopt});
    switch (reply.status) {
      case 206:
        return LogPart{LogPart::Kind::kFrom, std::move(reply.body)};
      case 200:
        return LogPart{LogPart::Kind::kWhole, std::move(reply.body)};
      case 416:
        return LogPart{LogPart::Kind::kNothingNew, {}};
      default:
        throw Error::refused_by_peer("Could not fetch migration log", reply.status);
    }
  });
}

Json ServerManager::perform_migration_worker_upload(std::string_view endpoint,
                                                    const std::string& filename,
                                                    const std::string& filepath) {
  return printing_failure("Upload of " + filename, [&] {
    http::MultipartForm form;
    form.files.push_back(
        {"file", std::filesystem::path(filepath) / filename, filename, "application/octet-stream"});
    const http::HttpResponse reply = client_.send(
        {http::Method::kPost, address(std::string(kProductionApi) + std::string(endpoint)),
         production_headers(false), form, std::nullopt});
    Json document = reply.json();
    if (reply.status != 200) {
      throw Error::refused_by_peer(std::to_string(reply.status), reply.status);
    }
    return document;
  });
}

Json ServerManager::file_request_body(const std::string& file_name) const {
  return {{"file_name", file_name},
          {"username", fields_.admin_username},
          {"password", fields_.admin_password}};
}

// One file request; a status other than 200 fails with "{failure} on {url}: {status}, {body}".
http::HttpResponse ServerManager::post_file_request(std::string_view endpoint, const Json& body,
                                                    const std::string& failure) {
  http::HttpResponse reply = client_.send(
      {http::Method::kPost, address(std::string(kProductionApi) + std::string(endpoint)),
       production_headers(true), body, std::nullopt});
  if (reply.status != 200) {
    throw Error::refused_by_peer(
        failure + " on " + fields_.url + ": " + std::to_string(reply.status) + ", " + reply.body,
        reply.status);
  }
  return reply;
}

void ServerManager::perform_open_remote(const std::string& file_name,
                                        const std::optional<std::string>& encryption_key) {
  printing_failure(
      "Opening " + file_name,
      [&] {
        Json body = file_request_body(file_name);
        body["ear_key"] = encryption_key ? Json(*encryption_key) : Json(nullptr);
        post_file_request("open_fmp12", body, "Error opening " + file_name);
      },
      encryption_key);
}

void ServerManager::perform_close_remote(const std::string& file_name) {
  printing_failure("Closing " + file_name, [&] {
    post_file_request("close_fmp12", file_request_body(file_name), "Error closing " + file_name);
  });
}

std::optional<std::string> ServerManager::perform_check_file_status(const std::string& file_name) {
  return printing_failure("Status check of " + file_name, [&]() -> std::optional<std::string> {
    const http::HttpResponse reply = post_file_request(
        "check_file_status", file_request_body(file_name), "Error checking status of " + file_name);
    const Json document = reply.json();
    if (!document.is_object() || !document.contains("status")) return std::nullopt;
    return text_of(document["status"]);
  });
}

}  // namespace quarn::fms
