// Checking a host name taken from the configuration before it becomes part of a URL: only
// a plain name or IPv4 address, with an optional port, may pass, so the text can never
// change the scheme, the path, the credentials or the query of the address it goes into.
#pragma once

#include <string_view>

namespace quarn {

// True for "name" or "name:port": dot-separated labels of letters, digits and inner
// hyphens (at most 63 characters each, 253 in all), and a port from 1 to 65535.
bool is_host_and_port(std::string_view text);

}  // namespace quarn
