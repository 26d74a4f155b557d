#include "http/router.h"

#include <gtest/gtest.h>

namespace quarn::http {
namespace {

Endpoint named(std::string name) {
  return [name](const httplib::Request&, const PathParams&, httplib::Response& response) {
    response.body = name;
  };
}

Router sample_router() {
  Router router;
  router.mount("/quarn/api/v1/dev",
               {{"GET", "/ping", named("ping"), {}},
                {"POST", "/projects", named("create project"), {}},
                {"DELETE", "/projects/<project_id>", named("delete project"), {}},
                {"POST", "/projects/<project_id>/branches/<branch_name>/modules",
                 named("add module"), {}},
                {"POST", "/files/<file_record_id>/status", named("file status"), {}}});
  return router;
}

std::string outcome(const Router& router, std::string_view method, std::string_view path) {
  const Resolution resolution = router.resolve(method, path);
  if (std::holds_alternative<PathNotFound>(resolution)) return "404";
  if (std::holds_alternative<MethodNotAllowed>(resolution)) return "405";
  const auto& match = std::get<RouteMatch>(resolution);
  httplib::Response response;
  match.route->endpoint({}, match.params, response);
  std::string text = response.body;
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
  EXPECT_EQ(match_pattern("/a/<x>", "/a/%2F"), (PathParams{{"x", "%2F"}}));
  EXPECT_EQ(match_pattern("/a/<>", "/a/<>"), PathParams{}) << "'<>' names no parameter";
}

}  // namespace
}  // namespace quarn::http
