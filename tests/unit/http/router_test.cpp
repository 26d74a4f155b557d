/*
 * Checks how a method and a path find their route, and the pattern functions that go with it. The
 * sample routes answer with their own name, and outcome() turns a resolution into one line of
 * text, so a table can state what is expected. Further tests hold the regex form and the overlap
 * check against plain matching, and compare the body limits of ordinary and streamed routes.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <regex>

namespace quarn::http {
namespace {

// The name in the body tells which route ran. It is captured by copy, so the endpoint does not
// depend on the argument's lifetime.
Endpoint named(std::string name) {
  return [name](const httplib::Request&, const PathParams&, httplib::Response& response) {
    response.body = name;
  };
}

Router sample_router() {
  Router router;
  router.mount(
      "/quarn/api/v1/dev",
      {{"GET", "/ping", named("ping"), {}},
       {"POST", "/projects", named("create project"), {}},
       {"DELETE", "/projects/<project_id>", named("delete project"), {}},
       {"POST", "/projects/<project_id>/branches/<branch_name>/modules", named("add module"), {}},
       {"POST", "/files/<file_record_id>/status", named("file status"), {}}});
  return router;
}

std::string outcome(const Router& router, std::string_view method, std::string_view path) {
  const Resolution resolution = router.resolve(method, path);
  if (std::holds_alternative<PathNotFound>(resolution)) return "404";
  if (std::holds_alternative<MethodNotAllowed>(resolution)) return "405";
  // Holds because the other two alternatives have returned above; the reference points into
  // resolution and lives as long as it.
  const auto& match = std::get<RouteMatch>(resolution);
  httplib::Response response;
  // The sample router has ordinary routes only. With a streamed one this std::get would throw.
  std::get<Endpoint>(match.route->endpoint)({}, match.params, response);
  std::string text = response.body;
  // The expected texts have the parameters sorted by name, not in path order: branch_name comes
  // before project_id.
  for (const auto& [name, value] : match.params) text += " " + name + "=" + value;
  return text;
}

TEST(Router, ResolvesMethodAndPath) {
  const Router router = sample_router();
  struct Case {
    const char* method;
    const char* path;
    const char* expected;
  };
  // HEAD is answered by the GET route. A path that fits some route under another method gives 405;
  // a path that fits none gives 404, and a trailing slash, other letter case or a missing leading
  // slash is enough for that.
  const Case cases[] = {
      {"GET", "/quarn/api/v1/dev/ping", "ping"},
      {"HEAD", "/quarn/api/v1/dev/ping", "ping"},
      {"POST", "/quarn/api/v1/dev/ping", "405"},
      {"GET", "/quarn/api/v1/dev/projects", "405"},
      {"POST", "/quarn/api/v1/dev/projects", "create project"},
      {"DELETE", "/quarn/api/v1/dev/projects/17", "delete project project_id=17"},
      {"POST", "/quarn/api/v1/dev/projects/17/branches/main/modules",
       "add module branch_name=main project_id=17"},
      {"POST", "/quarn/api/v1/dev/projects/a b/branches/x.y/modules",
       "add module branch_name=x.y project_id=a b"},
      {"POST", "/quarn/api/v1/dev/projects//branches/main/modules", "404"},  // empty segment
      {"DELETE", "/quarn/api/v1/dev/projects/", "404"},
      {"DELETE", "/quarn/api/v1/dev/projects/17/", "404"},
      {"GET", "/quarn/api/v1/dev/ping/", "404"},
      {"GET", "/quarn/api/v1/prod/ping", "404"},
      {"GET", "/quarn/api/v1/dev", "404"},
      {"GET", "/", "404"},
      {"GET", "", "404"},
      {"GET", "quarn/api/v1/dev/ping", "404"},
      {"GET", "/QUARN/api/v1/dev/ping", "404"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(router, c.method, c.path), c.expected) << c.method << " " << c.path;
  }
}

TEST(Router, MatchPatternTakesOneNonEmptySegmentPerParameter) {
  EXPECT_EQ(match_pattern("/a/<x>", "/a/b/c"), std::nullopt);
  EXPECT_EQ(match_pattern("/a/<x>", "/a/"), std::nullopt);
  // The segment is taken as it stands, so an encoded slash neither splits it nor gets decoded.
  EXPECT_EQ(match_pattern("/a/<x>", "/a/%2F"), (PathParams{{"x", "%2F"}}));
  EXPECT_EQ(match_pattern("/a/<>", "/a/<>"), PathParams{}) << "'<>' names no parameter";
}

TEST(Router, PatternRegexMatchesWhatThePatternMatches) {
  struct Case {
    const char* pattern;
    const char* path;
  };
  // The table has no expected results because match_pattern supplies them. Characters special to a
  // regex must be escaped: a bare dot would let /v1x2/up through, and a bare plus would keep
  // /a+(b) from matching itself.
  const Case cases[] = {
      {"/a/<x>/c", "/a/b/c"}, {"/a/<x>/c", "/a//c"},    {"/a/<x>/c", "/a/b/c/"},
      {"/a/<x>", "/a/b/c"},   {"/v1.2/up", "/v1.2/up"}, {"/v1.2/up", "/v1x2/up"},
      {"/a+(b)", "/a+(b)"},   {"/a+(b)", "/aa(b)"},     {"/", "/"},
      {"/<x>", "/"},
  };
  for (const Case& c : cases) {
    const bool by_regex =
        std::regex_match(std::string(c.path), std::regex(pattern_regex(c.pattern)));
    EXPECT_EQ(by_regex, match_pattern(c.pattern, c.path).has_value()) << c.pattern << " " << c.path;
  }
}

TEST(Router, PatternsOverlapWhenSomePathFitsBoth) {
  EXPECT_TRUE(patterns_overlap("/a/<x>", "/a/b"));
  // Both fit /a/b, although neither pattern covers the other.
  EXPECT_TRUE(patterns_overlap("/<x>/b", "/a/<y>"));
  EXPECT_TRUE(patterns_overlap("/a/b", "/a/b"));
  EXPECT_FALSE(patterns_overlap("/a/<x>", "/a/b/c"));
  EXPECT_FALSE(patterns_overlap("/a/<x>", "/c/<x>"));
}

TEST(Router, AStreamedRouteHasItsOwnBodyLimit) {
  const Route ordinary{"POST", "/a", named("a"), {}};
  // The handler can stay empty because only the limit and the kind of route are read.
  const Route streamed{"POST", "/b", StreamedEndpoint{5, {}}, {}};
  EXPECT_EQ(ordinary.max_body(), kMaxInMemoryBody);
  EXPECT_FALSE(ordinary.is_streamed());
  EXPECT_EQ(streamed.max_body(), 5u);
  EXPECT_TRUE(streamed.is_streamed());
}

}  // namespace
}  // namespace quarn::http
