/*
 * Joins a host's call address and masks outside text in two passes: `more` first, then the peer's
 * own `secrets`.
 */
#include "fms/server_peer.h"

#include "core/secret_mask.h"

namespace quarn::fms {

std::string ServerPeer::address(std::string_view path) const {
  return "https://" + https_host + std::string(path);
}

std::string ServerPeer::quoted(std::string_view outside,
                               std::initializer_list<std::optional<std::string>> more) const {
  return mask_known_secrets(mask_secret_values(std::string(outside), more), secrets);
}

}  // namespace quarn::fms
