/*
 * Matches request paths against route patterns segment by segment. segments_of() cuts both sides
 * the same way, and matching, the overlap test and the regex form all build on it, so they share
 * one idea of a segment. mount() fills the table and resolve() walks it in that order, so among
 * routes that fit the same method and path the first one mounted wins.
 */
#include "http/router.h"

#include <optional>
#include <regex>

namespace quarn::http {
namespace {

// Splits "/a/b" into {"a", "b"}; "/" gives {""} and "/a/" gives {"a", ""}, so an empty
// segment never matches a parameter.
std::vector<std::string_view> segments_of(std::string_view path) {
  std::vector<std::string_view> segments;
  // A path without a leading slash yields no segments at all, unlike "/", which yields one empty
  // segment.
  if (path.empty() || path.front() != '/') return segments;
  size_t start = 1;
  while (true) {
    const size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(path.substr(start));
      return segments;
    }
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

bool is_parameter(std::string_view segment) {
  // The size test makes "<>" literal text, since a parameter needs a name.
  return segment.size() > 2 && segment.front() == '<' && segment.back() == '>';
}

// A literal segment as regex text: every character that means something there escaped.
std::string escaped(std::string_view literal) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // In the replacement "$&" stands for the matched character, so "a.b" becomes "a\.b".
  return std::regex_replace(std::string(literal), special, R"(\$&)");
}

}  // namespace

uint64_t Route::max_body() const {
  const auto* streamed = std::get_if<StreamedEndpoint>(&endpoint);
  return streamed ? streamed->max_body : kMaxInMemoryBody;
}

bool patterns_overlap(std::string_view first, std::string_view second) {
  const auto first_segments = segments_of(first);
  const auto second_segments = segments_of(second);
  if (first_segments.size() != second_segments.size()) return false;
  for (size_t i = 0; i < first_segments.size(); ++i) {
    // A parameter on either side fits the other's segment: "/files/<id>" overlaps "/files/status",
    // but not "/files/a/b", which has one segment more.
    const bool either_open = is_parameter(first_segments[i]) || is_parameter(second_segments[i]);
    if (!either_open && first_segments[i] != second_segments[i]) return false;
  }
  return true;
}

std::string pattern_regex(std::string_view pattern) {
  std::string regex;
  for (const std::string_view segment : segments_of(pattern)) {
    regex += '/';
    regex += is_parameter(segment) ? "[^/]+" : escaped(segment);
  }
  return regex;
}

std::optional<PathParams> match_pattern(std::string_view pattern, std::string_view path) {
  const auto wanted = segments_of(pattern);
  const auto given = segments_of(path);
  // Without the test for an empty list, a pattern and a path that both lack the leading slash
  // would count as a match.
  if (given.empty() || wanted.size() != given.size()) return std::nullopt;
  PathParams params;
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (is_parameter(wanted[i])) {
      if (given[i].empty()) return std::nullopt;
      params.emplace(wanted[i].substr(1, wanted[i].size() - 2), given[i]);
    } else if (wanted[i] != given[i]) {
      return std::nullopt;
    }
  }
  return params;
}

void Router::mount(std::string_view prefix, std::vector<Route> group) {
  for (Route& route : group) {
    route.pattern = std::string(prefix) + route.pattern;
    routes_.push_back(std::move(route));
  }
}

Resolution Router::resolve(std::string_view method, std::string_view path) const {
  const std::string_view wanted_method = method == "HEAD" ? "GET" : method;
  bool path_known = false;
  for (const Route& route : routes_) {
    auto params = match_pattern(route.pattern, path);
    if (!params) continue;
    // The match points into routes_, so a later mount() may leave it dangling. A route with
    // another method does not end the search, as a later one may still serve this method on the
    // same path.
    if (route.method == wanted_method) return RouteMatch{&route, std::move(*params)};
    path_known = true;
  }
  if (path_known) return MethodNotAllowed{};
  return PathNotFound{};
}

}  // namespace quarn::http
