/*
 * Sends migration steps, log reads and file commands to a production host's HTTP API and turns the
 * replies into JSON or small result types. Each public call runs inside printing_failure, which
 * prints an ERROR line naming the action and the host and then rethrows. Beneath it, migration
 * steps and reads go through send_step, which turns a transport error into a lost-connection
 * error; uploads and file requests use the peer's client directly and keep the transport's own
 * error. An unwanted status becomes a refused_by_peer error that carries the number, so a refusal
 * can be told from a lost host.
 */
#include "fms/http_production_client.h"

#include "core/errors.h"
#include "core/info_file.h"
#include "core/json_members.h"
#include "http/byte_range.h"

namespace quarn::fms {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kProductionApi = "/quarn/api/v1/prod/";
constexpr std::string_view kNotFetched = "Could not fetch migration log";

// Id "42" and step "run" give "migration/42/run", which address() places behind the API prefix.
std::string migration_endpoint(const std::string& migration_id, std::string_view step) {
  return "migration/" + migration_id + "/" + std::string(step);
}

// Looks the member up beneath "migration". A missing one gives an empty value and no error, so
// status() can return a reply in which some of its fields are empty.
std::optional<int64_t> migration_number(const Json& reply, std::string_view member) {
  const Json* value = find_member(reply, {"migration", member});
  return value ? record_id_of(*value) : std::nullopt;
}

}  // namespace

HttpProductionClient::HttpProductionClient(ServerPeer peer, std::optional<std::string> api_key,
                                           AdminCredentials account)
    : peer_(std::move(peer)), api_key_(std::move(api_key)), account_(std::move(account)) {}

// The return type follows the call, and returning a void expression is legal, so one wrapper
// serves calls with and without a result.
template <typename Call>
auto HttpProductionClient::printing_failure(std::string_view doing, Call call,
                                            const std::optional<std::string>& ear_key)
    -> decltype(call()) {
  try {
    return call();
  } catch (const Error& e) {
    // The error text may quote the host's reply, and the requests carry these secrets, so they are
    // handed to quoted() along with the text. A call that sends a further secret must pass it in
    // too, as open_file does with its key.
    peer_.print("ERROR: " + std::string(doing) + " on " + peer_.url +
                " failed: " + peer_.quoted(e.what(), {account_.password, api_key_, ear_key}));
    // A bare throw keeps the error's own type and the status it carries; throwing `e` would cut it
    // down to a plain Error.
    throw;
  }
}

std::string HttpProductionClient::address(std::string_view endpoint) const {
  return peer_.address(std::string(kProductionApi) + std::string(endpoint));
}

// Without an API key the header is still sent, with an empty value. `json` is false for multipart
// uploads, whose Content-Type must name the boundary used in the body and so cannot be fixed here.
http::Headers HttpProductionClient::headers(bool json) const {
  http::Headers headers{{"X-API-KEY", api_key_.value_or("")}};
  if (json) headers.emplace("Content-Type", "application/json");
  return headers;
}

// A reply that never came means the production host was lost. A reply refused for its
// size did come: it keeps its kind and says so, naming the host.
http::HttpResponse HttpProductionClient::send_step(const http::HttpRequest& request) {
  // Handlers are tried in order, so the narrower one has to stand first; behind the general one it
  // would not be reached.
  try {
    return peer_.http->send(request);
  } catch (const http::ReplyTooLarge& e) {
    peer_.print("ERROR: " + peer_.quoted(e.what(), {account_.password, api_key_}));
    throw http::ReplyTooLarge(std::string(e.what()) + " from the server " + peer_.url);
  } catch (const Error& e) {
    // The transport's own text is printed here because the error thrown next replaces it.
    // printing_failure then adds a second line that names the step.
    peer_.print("ERROR: " + peer_.quoted(e.what(), {account_.password, api_key_}));
    throw Error("Lost connection to the server " + peer_.url);
  }
}

// Both 200 and 201 count as success. A 409 with the body "busy" is thrown as "409 : busy" and
// carries 409 as its status.
http::HttpResponse HttpProductionClient::post_step(const std::string& migration_id,
                                                   std::string_view step, const Json& payload) {
  http::HttpResponse reply =
      send_step({http::Method::kPost, address(migration_endpoint(migration_id, step)),
                 headers(true), payload, std::nullopt});
  if (reply.status != 200 && reply.status != 201) {
    throw Error::refused_by_peer(std::to_string(reply.status) + " : " + reply.body, reply.status);
  }
  return reply;
}

Json HttpProductionClient::create(const std::string& migration_id, const Json& payload) {
  // The reply is parsed inside the lambda, so an Error raised for an unreadable body is printed as
  // a failure of this step too. The other steps that return JSON do the same.
  return printing_failure("Migration step " + migration_endpoint(migration_id, "create"),
                          [&] { return post_step(migration_id, "create", payload).json(); });
}

Json HttpProductionClient::close_source(const std::string& migration_id, const Json& payload) {
  return printing_failure("Migration step " + migration_endpoint(migration_id, "close_source"),
                          [&] { return post_step(migration_id, "close_source", payload).json(); });
}

Json HttpProductionClient::move_source(const std::string& migration_id, const Json& payload) {
  return printing_failure("Migration step " + migration_endpoint(migration_id, "move_source"),
                          [&] { return post_step(migration_id, "move_source", payload).json(); });
}

// The reply's body is not read, so a 200 or 201 is enough whatever it contains.
void HttpProductionClient::run(const std::string& migration_id, const Json& payload) {
  printing_failure("Migration step " + migration_endpoint(migration_id, "run"),
                   [&] { post_step(migration_id, "run", payload); });
}

Json HttpProductionClient::kill(const std::string& migration_id) {
  // Json::object() sends {}, whereas a default Json would be null.
  return printing_failure("Migration step " + migration_endpoint(migration_id, "kill"),
                          [&] { return post_step(migration_id, "kill", Json::object()).json(); });
}

Json HttpProductionClient::rehearse(const std::string& migration_id, const Json& payload) {
  return printing_failure("Migration step " + migration_endpoint(migration_id, "rehearse"),
                          [&] { return post_step(migration_id, "rehearse", payload).json(); });
}

Json HttpProductionClient::read(const std::string& migration_id, std::string_view what) {
  const std::string endpoint = migration_endpoint(migration_id, what);
  return printing_failure("Migration request " + endpoint, [&] {
    const http::HttpResponse reply =
        send_step({http::Method::kGet, address(endpoint), headers(true), {}, std::nullopt});
    // The text is the same for each refusal, so the status can be learned only from the number the
    // error carries.
    if (reply.status != 200) throw Error::refused_by_peer(std::string(kNotFetched), reply.status);
    return reply.json();
  });
}

StatusReply HttpProductionClient::status(const std::string& migration_id) {
  const Json reply = read(migration_id, "status");
  return {migration_number(reply, "status"), migration_number(reply, "out_of_service_at"),
          migration_number(reply, "back_in_service_at")};
}

Json HttpProductionClient::rehearsal(const std::string& migration_id) {
  return read(migration_id, "rehearsal");
}

// Fetches a growing log in parts: the caller passes the offset it has reached and uses the
// returned kind to decide where the bytes belong.
LogPart HttpProductionClient::log(const std::string& migration_id, uint64_t from,
                                  uint64_t max_bytes) {
  const std::string endpoint = migration_endpoint(migration_id, "log");
  return printing_failure("Migration request " + endpoint, [&] {
    http::Headers asked = headers(true);
    asked["Range"] = http::range_from(from, max_bytes);
    http::HttpResponse reply =
        send_step({http::Method::kGet, address(endpoint), std::move(asked), {}, std::nullopt});
    // 206 means the body holds the requested range and continues at `from`. 200 means the range
    // was not applied: the body is the log from its first byte, may exceed `max_bytes` and must
    // not be appended to what the caller has. 416 means no byte exists at `from`: a 500-byte log
    // ends at offset 499, so asking from 500 finds nothing new.
    switch (reply.status) {
      case 206:
        return LogPart{LogPart::Kind::kFrom, std::move(reply.body)};
      case 200:
        return LogPart{LogPart::Kind::kWhole, std::move(reply.body)};
      case 416:
        return LogPart{LogPart::Kind::kNothingNew, {}};
      default:
        throw Error::refused_by_peer(std::string(kNotFetched), reply.status);
    }
  });
}

Json HttpProductionClient::upload(const std::string& migration_id, const std::string& file_name,
                                  const std::filesystem::path& folder) {
  return printing_failure("Upload of " + file_name, [&] {
    http::MultipartForm form;
    // `file_name` has to be relative, because joining an absolute path would discard `folder`. The
    // same name is sent to the host with the file.
    form.files.push_back({"file", folder / file_name, file_name, "application/octet-stream"});
    const http::HttpResponse reply =
        peer_.http->send({http::Method::kPost, address(migration_endpoint(migration_id, "upload")),
                          headers(false), form, std::nullopt});
    Json document = reply.json();
    if (reply.status != 200) {
      throw Error::refused_by_peer(std::to_string(reply.status), reply.status);
    }
    return document;
  });
}

// Holds the account's password in plain text, so this body must not be printed or logged.
Json HttpProductionClient::file_request_body(const std::string& file_name) const {
  return {
      {"file_name", file_name}, {"username", account_.username}, {"password", account_.password}};
}

// One file request; a status other than 200 fails with "{failure} on {url}: {status}, {body}".
http::HttpResponse HttpProductionClient::post_file_request(std::string_view endpoint,
                                                           const Json& body,
                                                           const std::string& failure) {
  http::HttpResponse reply =
      peer_.http->send({http::Method::kPost, address(endpoint), headers(true), body, std::nullopt});
  if (reply.status != 200) {
    throw Error::refused_by_peer(
        failure + " on " + peer_.url + ": " + std::to_string(reply.status) + ", " + reply.body,
        reply.status);
  }
  return reply;
}

void HttpProductionClient::open_file(const std::string& file_name,
                                     const std::optional<std::string>& encryption_key) {
  // The key is passed to the wrapper as well, because it travels in the body and a refusal's text
  // repeats what the host answered.
  printing_failure(
      "Opening " + file_name,
      [&] {
        Json body = file_request_body(file_name);
        // The member is sent even without a key, as null, which differs from an empty key. Both
        // branches are wrapped in Json because the conditional needs a common type.
        body["ear_key"] = encryption_key ? Json(*encryption_key) : Json(nullptr);
        post_file_request("open_fmp12", body, "Error opening " + file_name);
      },
      encryption_key);
}

void HttpProductionClient::close_file(const std::string& file_name) {
  printing_failure("Closing " + file_name, [&] {
    post_file_request("close_fmp12", file_request_body(file_name), "Error closing " + file_name);
  });
}

std::optional<std::string> HttpProductionClient::file_status(const std::string& file_name) {
  // The return type is spelled out because the lambda returns both nullopt and a text, from which
  // no single type could be deduced.
  return printing_failure("Status check of " + file_name, [&]() -> std::optional<std::string> {
    const http::HttpResponse reply = post_file_request(
        "check_file_status", file_request_body(file_name), "Error checking status of " + file_name);
    const Json document = reply.json();
    // A reply without a status gives an empty result, while a refused request throws. The check
    // must precede the lookup, since operator[] on a const document must not be given a missing
    // key.
    if (!document.is_object() || !document.contains("status")) return std::nullopt;
    return text_of(document["status"]);
  });
}

}  // namespace quarn::fms
