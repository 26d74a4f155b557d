// The route table of a handler role: which endpoint serves a method and path, with which
// guards, and what the path parameters are.
//
// A pattern is a path whose segments are literal text or a parameter `<name>`, which
// matches one non-empty segment. Resolving tells "no such path" (404) apart from "this
// path, another method" (405). Built once at assembly, read-only afterwards, so any
// number of threads may resolve at once.
//
// A route is of one of two kinds. An ordinary route gets its body in memory, at most
// kMaxInMemoryBody bytes. A streamed route (large uploads) reads its body itself, in
// chunks and part by part, up to the limit the route sets (streamed_body.h).
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarn::http {

using PathParams = std::map<std::string, std::string, std::less<>>;

// The largest body of an ordinary route: a longer announced length is answered 413 unread.
// (A chunked body, which announces none, the HTTP library takes in whole for such a route.)
inline constexpr uint64_t kMaxInMemoryBody = uint64_t{64} * 1024 * 1024;

class StreamedBody;

// Builds the reply of a request.
using Endpoint =
    std::function<void(const httplib::Request&, const PathParams&, httplib::Response&)>;

// Runs before an endpoint. Returns true to let the request go on; false when it has
// answered the request itself (the endpoint and later guards do not run).
using Guard = std::function<bool(const httplib::Request&, const PathParams&, httplib::Response&)>;

// Builds the reply of a request whose body it reads itself from `body`.
using StreamedHandler = std::function<void(const httplib::Request&, const PathParams&,
                                           StreamedBody& body, httplib::Response&)>;

// The endpoint of a streamed route: a body of up to `max_body` bytes is handed to `handle`
// in chunks; a larger one is answered 413 and none of it is kept.
struct StreamedEndpoint {
  uint64_t max_body = 0;
  StreamedHandler handle;
};

struct Route {
  std::string method;   // "GET", "POST", "DELETE", ...; a streamed route takes a body
  std::string pattern;  // "/files/<file_record_id>/status"
  std::variant<Endpoint, StreamedEndpoint> endpoint;
  std::vector<Guard> guards;  // in the order they run

  bool is_streamed() const { return std::holds_alternative<StreamedEndpoint>(endpoint); }
  // The largest body the route takes.
  uint64_t max_body() const;
};

struct RouteMatch {
  const Route* route;
  PathParams params;
};
struct PathNotFound {};
struct MethodNotAllowed {};
using Resolution = std::variant<RouteMatch, PathNotFound, MethodNotAllowed>;

class Router {
 public:
  // Adds every route of a group under `prefix` ("/quarn/api/v1/dev").
  void mount(std::string_view prefix, std::vector<Route> group);

  // The route for a decoded request path. HEAD is served by GET routes.
  Resolution resolve(std::string_view method, std::string_view path) const;

  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// Path parameters when `path` fits `pattern`, else nothing.
std::optional<PathParams> match_pattern(std::string_view pattern, std::string_view path);

// True when some path fits both patterns.
bool patterns_overlap(std::string_view first, std::string_view second);

// A regular expression that matches exactly the paths that fit `pattern`.
std::string pattern_regex(std::string_view pattern);

}  // namespace quarn::http
