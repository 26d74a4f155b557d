#include "http/server_bindings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "http/json_reply.h"

namespace quarn::http {
namespace {

Router router_with(std::vector<Route> routes) {
  Router router;
  router.mount("/p", std::move(routes));
  return router;
}

nlohmann::json serve_json(const Router& router, const std::string& method, const std::string& path,
                          int& status) {
  httplib::Request request;
  request.method = method;
  request.path = path;
  httplib::Response response;
  serve(router, request, response);
  status = response.status;
  return nlohmann::json::parse(response.body);
}

TEST(ServerBindings, UnknownPathAndWrongMethodGetJsonErrorBodies) {
  const Router router = router_with({{"GET", "/ping", [](auto&, auto&, auto& r) {
                                        reply_json(r, 200, {{"message", "pong"}});
                                      }, {}}});
  int status = 0;
  EXPECT_EQ(serve_json(router, "GET", "/p/ping", status), nlohmann::json({{"message", "pong"}}));
  EXPECT_EQ(status, 200);

  const auto not_found = serve_json(router, "GET", "/p/nope", status);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(not_found["code"], 404);
  EXPECT_EQ(not_found["message"], "Resource not found");
  EXPECT_FALSE(not_found["hint"].get<std::string>().empty());

  const auto wrong_method = serve_json(router, "POST", "/p/ping", status);
  EXPECT_EQ(status, 405);
  EXPECT_EQ(wrong_method["code"], 405);
  EXPECT_EQ(wrong_method["message"], "Method not allowed");
}

TEST(ServerBindings, AGuardThatAnswersKeepsTheEndpointFromRunning) {
  bool endpoint_ran = false;
  std::vector<std::string> order;
  const Guard first = [&](auto&, auto&, auto&) { order.push_back("first"); return true; };
  const Guard refusing = [&](auto&, auto&, httplib::Response& r) {
    order.push_back("refusing");
    reply_json(r, 401, {{"message", "Unauthorized"}});
    return false;
  };
  const Guard never = [&](auto&, auto&, auto&) { order.push_back("never"); return true; };
  const Router router = router_with(
      {{"GET", "/info", [&](auto&, auto&, auto&) { endpoint_ran = true; }, {first, refusing, never}}});
  int status = 0;
  EXPECT_EQ(serve_json(router, "GET", "/p/info", status), nlohmann::json({{"message", "Unauthorized"}}));
  EXPECT_EQ(status, 401);
  EXPECT_FALSE(endpoint_ran);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "refusing"}));
}

TEST(ServerBindings, ErrorsOfEndpointsReachTheServer) {
  const Router router =
      router_with({{"GET", "/boom", [](auto&, auto&, auto&) { throw Error("it broke"); }, {}}});
  httplib::Request request;
  request.method = "GET";
  request.path = "/p/boom";
  httplib::Response response;
  EXPECT_THROW(serve(router, request, response), Error);
}

TEST(ServerBindings, AccessLinesStayOneLineAndLeaveQueriesOut) {
  httplib::Request request;
  request.remote_addr = "127.0.0.1";
  request.method = "GET";
  request.target = "/p/a\nb\"c?token=secret";
  request.version = "HTTP/1.1";
  httplib::Response response;
  response.status = 404;
  response.body = "12345";
  EXPECT_EQ(access_line(request, response),
            "127.0.0.1 \"GET /p/a\\x0ab\\x22c HTTP/1.1\" 404 5 (worker " +
                std::to_string(::getpid()) + ")");
}

TEST(JsonReply, InvalidUtf8IsReplacedNotRefused) {
  httplib::Response response;
  reply_error(response, "bad \xFF byte");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(nlohmann::json::parse(response.body)["error"], "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace quarn::http
