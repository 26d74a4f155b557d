// The route table of a handler role: which endpoint serves a method and path, with which
// guards, and what the path parameters are.
//
// A pattern is a path whose segments are literal text or a parameter `<name>`, which
// matches one non-empty segment. Resolving tells "no such path" (404) apart from "this
// path, another method" (405). Built once at assembly, read-only afterwards, so any
// number of threads may resolve at once.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <httplib.h>

namespace quarn::http {

using PathParams = std::map<std::string, std::string, std::less<>>;

// Builds the reply of a request.
using Endpoint =
    std::function<void(const httplib::Request&, const PathParams&, httplib::Response&)>;

// Runs before an endpoint. Returns true to let the request go on; false when it has
// answered the request itself (the endpoint and later guards do not run).
using Guard = std::function<bool(const httplib::Request&, const PathParams&, httplib::Response&)>;

struct Route {
  std::string method;   // "GET", "POST", "DELETE", ...
  std::string pattern;  // "/files/<file_record_id>/status"
  Endpoint endpoint;
  std::vector<Guard> guards;  // in the order they run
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

}  // namespace quarn::http
