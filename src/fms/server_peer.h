// How one FileMaker Server host is reached and how lines about it are written: the address
// every HTTPS call goes to, the name lines give it, the console those lines go to and the
// secrets no line may show. Shared by the Admin API session and the production client of
// that host; a value, copied into each.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"
#include "http/http_client.h"

namespace quarn::fms {

struct ServerPeer {
  http::HttpClient* http = nullptr;  // borrowed; outlives every user of the peer
  std::string url;                   // host (and port) as the request gave it: lines name it
  std::string https_host;            // where the calls go: for the local server, its
                                     // certificate's name
  ConsolePrinter print;
  // Masked wherever a line quotes a reply or an error: the account's password, the API
  // key and those of a payload sent to the host.
  std::vector<std::string> secrets;

  // "https://{https_host}{path}".
  std::string address(std::string_view path) const;
  // `outside` with every secret above and each of `more` masked.
  std::string quoted(std::string_view outside,
                     std::initializer_list<std::optional<std::string>> more = {}) const;
};

}  // namespace quarn::fms
