/*
 * Holds one Admin API token from login to logout. sign_in trades the account for the token, status
 * presents it as a Bearer header, and sign_out deletes the session at an address that contains it.
 * Replies to the first two are judged by first_message together with the HTTP status. The
 * destructor calls sign_out, so a session still held ends with its object.
 */
#include "fms/admin_session.h"

#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/errors.h"
#include "core/info_file.h"

namespace quarn::fms {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kAdminAuth = "/fmi/admin/api/v2/user/auth";
constexpr std::string_view kAdminStatus = "/fmi/admin/api/v2/server/status";

// messages[0] of an Admin API reply: its `code` and `text`. Throws quarn::Error "'name'"
// for a missing member.
struct AdminMessage {
  std::string code;
  std::string text;
};

AdminMessage first_message(const Json& reply) {
  const Json& messages = required_member(reply, "messages");
  // Empty is ruled out first, because indexing a const nlohmann/json array past its end is
  // undefined.
  if (!messages.is_array() || messages.empty()) throw Error("'messages'");
  return {text_of(required_member(messages[0], "code")),
          text_of(required_member(messages[0], "text"))};
}

}  // namespace

AdminSession::AdminSession(ServerPeer peer, AdminCredentials account)
    : peer_(std::move(peer)), account_(std::move(account)) {}

AdminSession::~AdminSession() {
  try {
    sign_out();
  } catch (const std::exception&) {
    // A destructor must not throw: what sign_out could not even print (a console that
    // failed, memory) is dropped with the session.
  }
}

// std::exchange is needed because a moved-from optional still counts as holding a value: the old
// object's destructor would otherwise send a sign-out of its own.
AdminSession::AdminSession(AdminSession&& other) noexcept
    : peer_(std::move(other.peer_)),
      account_(std::move(other.account_)),
      token_(std::exchange(other.token_, std::nullopt)) {}

void AdminSession::print(std::string_view line) const { peer_.print(line); }

std::string AdminSession::quoted(std::string_view outside) const {
  // The token is read at the time of the call, so text has to be quoted before token_ is reset.
  return peer_.quoted(outside, {account_.password, token_});
}

void AdminSession::sign_in() {
  std::optional<Error> failure;
  try {
    const http::HttpResponse reply = peer_.http->send(
        {http::Method::kPost,
         peer_.address(kAdminAuth),
         {{"Content-Type", "application/json"},
          {"Authorization", "Basic " + base64_encode(account_.username + ":" + account_.password)}},
         {},
         std::nullopt});
    const Json document = reply.json();
    // The token is kept, or given up, before any check: a refused login holds none.
    const auto response = document.find("response");
    token_.reset();
    if (response != document.end() && response->is_object() && response->contains("token")) {
      token_ = text_of((*response)["token"]);
    }
    const AdminMessage message = first_message(document);
    // The API's own code is judged before the HTTP status: status 503 with code "956" gives "956
    // [text]", while status 500 with code "0" gives "500 [text]".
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
    print("ERROR: Could not log in to the Admin API of " + peer_.url + ": " +
          quoted(failure->what()));
    throw *failure;
  }
}

std::string AdminSession::status() {
  std::optional<Error> failure;
  try {
    // With no session held the Bearer value is empty; the request still goes out and the server's
    // answer decides.
    const http::HttpResponse reply = peer_.http->send(
        {http::Method::kGet,
         peer_.address(kAdminStatus),
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token_.value_or("")}},
         {},
         std::nullopt});
    const Json document = reply.json();
    const AdminMessage message = first_message(document);
    if (reply.status == 200 && message.code == "0") {
      return text_of(required_member(required_member(document, "response"), "status"));
    }
    // Reached also by HTTP 200 with a code other than "0". Only the message becomes the error's
    // text here; status and code travel beside it.
    failure = Error::refused_by_peer(message.text, reply.status, message.code);
  } catch (const Error& e) {
    failure = e;
  }
  print("ERROR: Could not read the status of " + peer_.url + ": " + quoted(failure->what()));
  throw *failure;
}

void AdminSession::sign_out() {
  if (!token_) return;
  const std::string token = *token_;
  try {
    // Percent-encoding keeps the token one path segment, even if it holds a slash.
    const http::HttpResponse reply = peer_.http->send(
        {http::Method::kDelete,
         peer_.address(std::string(kAdminAuth) + "/" + percent_encode_segment(token)),
         {},
         {},
         std::nullopt});
    print(reply.status == 200 ? "DEBUG: Closed the Admin API session on " + peer_.url
                              : "WARNING: Closing the Admin API session on " + peer_.url +
                                    " answered " + std::to_string(reply.status));
  } catch (const Error& e) {
    print("WARNING: Could not close the Admin API session on " + peer_.url + ": " +
          quoted(e.what()));
  }
  // Given up whatever the answer was, so a later call or the destructor returns at once. It comes
  // after the printing, since `quoted` masks by token_.
  token_.reset();
}

}  // namespace quarn::fms
