/*
 * Admits a request by comparing SHA-256 digests of the keys rather than the keys themselves. The
 * guard returns true to let the request go on; when it returns false it has already written the
 * 401 reply.
 */
#include "http/api_key_guard.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>

#include "http/json_reply.h"

namespace quarn::http {
namespace {

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest digest_of(std::string_view text) {
  Digest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

}  // namespace

bool api_key_matches(std::string_view given, std::string_view expected) {
  // Comparing fixed-size digests hides the key's length as well as its contents.
  const Digest given_digest = digest_of(given);
  const Digest expected_digest = digest_of(expected);
  // Both digests have 32 bytes whatever the input, so one length serves both; zero from
  // CRYPTO_memcmp means equal.
  return CRYPTO_memcmp(given_digest.data(), expected_digest.data(), given_digest.size()) == 0;
}

Guard authenticated(std::string api_key) {
  // The guard owns its key, so it does not depend on the caller's string staying alive.
  return [key = std::move(api_key)](const httplib::Request& request, const PathParams&,
                                    httplib::Response& response) {
    if (request.has_header("X-API-KEY") &&
        api_key_matches(request.get_header_value("X-API-KEY"), key)) {
      return true;
    }
    reply_json(response, 401, {{"message", "Unauthorized"}});
    return false;
  };
}

}  // namespace quarn::http
