/*
 * Runs hand-built requests through serve(), so routing, guards, body limits and replies are
 * checked without a socket. router_with mounts each test's routes under /p, and the guards,
 * handlers and sinks record what reached them. A streamed handler reads its body into a PartSink,
 * while an ordinary endpoint gets the request as it is. bind_router is tried on a real
 * httplib::Server, but just for which sets of routes it accepts; access lines and JSON errors are
 * checked on their own.
 */
#include "http/server_bindings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "http/json_reply.h"
#include "http/streamed_body.h"

namespace quarn::http {
namespace {

// Routes are written without the prefix but requested with it: /ping is reached as /p/ping.
Router router_with(std::vector<Route> routes) {
  Router router;
  router.mount("/p", std::move(routes));
  return router;
}

// Parsing throws when the body is not JSON, so an error answered in plain text fails the calling
// test too.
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
  const Router router = router_with({{"GET",
                                      "/ping",
                                      [](auto&, auto&, auto& r) {
                                        reply_json(r, 200, {{"message", "pong"}});
                                      },
                                      {}}});
  int status = 0;
  EXPECT_EQ(serve_json(router, "GET", "/p/ping", status), nlohmann::json({{"message", "pong"}}));
  EXPECT_EQ(status, 200);

  const auto not_found = serve_json(router, "GET", "/p/nope", status);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(not_found["code"], 404);
  EXPECT_EQ(not_found["message"], "Resource not found");
  // The hint must be there, but its wording is left open.
  EXPECT_FALSE(not_found["hint"].get<std::string>().empty());

  const auto wrong_method = serve_json(router, "POST", "/p/ping", status);
  EXPECT_EQ(status, 405);
  EXPECT_EQ(wrong_method["code"], 405);
  EXPECT_EQ(wrong_method["message"], "Method not allowed");
}

TEST(ServerBindings, AGuardThatAnswersKeepsTheEndpointFromRunning) {
  bool endpoint_ran = false;
  std::vector<std::string> order;
  const Guard first = [&](auto&, auto&, auto&) {
    order.push_back("first");
    return true;
  };
  // A guard that returns false has to write the reply itself: its 401 and its message are what the
  // client gets.
  const Guard refusing = [&](auto&, auto&, httplib::Response& r) {
    order.push_back("refusing");
    reply_json(r, 401, {{"message", "Unauthorized"}});
    return false;
  };
  const Guard never = [&](auto&, auto&, auto&) {
    order.push_back("never");
    return true;
  };
  const Router router = router_with({{"GET",
                                      "/info",
                                      [&](auto&, auto&, auto&) { endpoint_ran = true; },
                                      {first, refusing, never}}});
  int status = 0;
  EXPECT_EQ(serve_json(router, "GET", "/p/info", status),
            nlohmann::json({{"message", "Unauthorized"}}));
  EXPECT_EQ(status, 401);
  EXPECT_FALSE(endpoint_ran);
  // Guards run in the order listed and stop at the first that returns false, so "never" leaves no
  // entry.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "refusing"}));
}

TEST(ServerBindings, ErrorsOfEndpointsReachTheServer) {
  const Router router =
      router_with({{"GET", "/boom", [](auto&, auto&, auto&) { throw Error("it broke"); }, {}}});
  httplib::Request request;
  request.method = "GET";
  request.path = "/p/boom";
  httplib::Response response;
  // serve() lets the endpoint's exception through instead of making a reply of it; that is left to
  // its caller.
  EXPECT_THROW(serve(router, request, response), Error);
}

TEST(ServerBindings, AccessLinesStayOneLineAndLeaveQueriesOut) {
  httplib::Request request;
  request.remote_addr = "127.0.0.1";
  request.method = "GET";
  // A raw newline would split the log line and a raw quote would end the quoted request early, so
  // they come out as \x0a and \x22. Everything from the question mark on is dropped, and with it
  // the token.
  request.target = "/p/a\nb\"c?token=secret";
  request.version = "HTTP/1.1";
  httplib::Response response;
  response.status = 404;
  response.body = "12345";
  EXPECT_EQ(access_line(request, response),
            "127.0.0.1 \"GET /p/a\\x0ab\\x22c HTTP/1.1\" 404 5 (worker " +
                std::to_string(::getpid()) + ")");
}

// Keeps what a streamed route is given: the parts' headers and their content.
struct CollectingSink final : PartSink {
  // Opens the entry that write() then appends to, so a write must not come first.
  void begin_part(const PartHeader& header) override { parts.push_back(header.content_type + ":"); }
  void write(std::string_view chunk) override { parts.back() += chunk; }
  std::vector<std::string> parts;
};

TEST(ServerBindings, BodiesOverTheRoutesLimitGet413) {
  std::vector<std::string> taken;
  const StreamedHandler collect = [&](auto&, auto&, StreamedBody& body, httplib::Response& r) {
    CollectingSink sink;
    body.read(sink);
    // Reached once read() has returned. A body refused while it is being read leaves this list
    // empty, which the 413 cases rely on.
    taken = sink.parts;
    reply_json(r, 200, {{"read", body.bytes_read()}});
  };
  const Router router =
      router_with({{"POST", "/up", StreamedEndpoint{10, collect}, {}},
                   {"POST", "/json", [](auto&, auto&, auto& r) { reply_json(r, 200, {}); }, {}}});
  struct Case {
    std::string name, path, body, announced_length;
    int status;
  };
  // The limit of 10 is inclusive. The 11-byte body announces no length, so its excess can be
  // noticed only by counting while reading. The other refusals go by the header alone, with an
  // empty body, and a length too large for an integer type must still give 413 rather than a
  // parsing failure.
  const Case cases[] = {
      {"streamed, within its limit", "/p/up", "0123456789", "10", 200},
      {"streamed, announced over its limit", "/p/up", "", "11", 413},
      {"streamed, over its limit while reading", "/p/up", "0123456789A", "", 413},
      {"ordinary, announced over the in-memory cap", "/p/json", "",
       std::to_string(kMaxInMemoryBody + 1), 413},
      {"ordinary, announced past any number", "/p/json", "", "99999999999999999999999", 413},
      {"ordinary, at the cap", "/p/json", "", std::to_string(kMaxInMemoryBody), 200},
  };
  for (const Case& c : cases) {
    taken.clear();
    httplib::Request request;
    request.method = "POST";
    request.path = c.path;
    request.body = c.body;
    request.set_header("Content-Type", "text/plain");
    // An empty text means that the header is not sent at all, which differs from announcing 0.
    if (!c.announced_length.empty()) request.set_header("Content-Length", c.announced_length);
    httplib::Response response;
    serve(router, request, response);
    EXPECT_EQ(response.status, c.status) << c.name;
    if (c.status == 413) {
      EXPECT_EQ(nlohmann::json::parse(response.body)["message"], "Payload too large") << c.name;
      EXPECT_TRUE(taken.empty()) << c.name;
    }
  }
  taken.clear();
  httplib::Request fits;
  fits.method = "POST";
  fits.path = "/p/up";
  fits.body = "abc";
  fits.set_header("Content-Type", "text/plain");
  httplib::Response response;
  serve(router, fits, response);
  // A body that is not a form arrives as a single part, with the request's content type in its
  // header.
  EXPECT_EQ(taken, (std::vector<std::string>{"text/plain:abc"}));
}

// Keeps each part of a form as "name/filename:content".
struct FormSink final : PartSink {
  void begin_part(const PartHeader& header) override {
    parts.push_back(header.name + "/" + header.filename + ":");
  }
  void write(std::string_view chunk) override { parts.back() += chunk; }
  std::vector<std::string> parts;
};

TEST(ServerBindings, AStreamedRouteTakesAFormApartAndRefusesOneThatIsNotWhole) {
  // Lives outside the handler, so the parts that arrived before a refusal can still be compared.
  FormSink sink;
  const StreamedHandler take_form = [&](auto&, auto&, StreamedBody& body, httplib::Response& r) {
    body.read(sink);
    reply_json(r, 200, {});
  };
  const Router router = router_with({{"POST", "/up", StreamedEndpoint{4 << 20, take_form}, {}}});
  // 614400 bytes, well under the 4194304 the route below allows, so the limit plays no role in
  // these cases.
  const std::string large(600 * 1024, 'x');
  const std::string file_part =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"c.fmp12\"\r\n\r\n";
  struct Case {
    std::string name, content_type, body;
    int status;
    std::vector<std::string> parts;  // what the sink got; a refused form's last content is dropped
  };
  // Without a boundary the form is refused before any part begins. The form that is cut off has
  // already announced its file part, so that entry remains, without the "c". The plain body
  // becomes one part with neither name nor filename, hence "/:abc".
  const Case cases[] = {
      {"a whole form",
       "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nn\r\n" + file_part + large +
           "\r\n--b--\r\n",
       200,
       {"note/:n", "file/c.fmp12:" + large}},
      {"no boundary named", "multipart/form-data", file_part + "c\r\n--b--", 400, {}},
      {"cut off in the file part",
       "multipart/form-data; boundary=b",
       file_part + "c",
       400,
       {"file/c.fmp12:"}},
      {"not a form: one part", "application/octet-stream", "abc", 200, {"/:abc"}},
  };
  for (const Case& c : cases) {
    // The handler refers to this one object, so it is emptied in place between cases.
    sink = {};
    httplib::Request request;
    request.method = "POST";
    request.path = "/p/up";
    request.body = c.body;
    request.set_header("Content-Type", c.content_type);
    httplib::Response response;
    serve(router, request, response);
    EXPECT_EQ(response.status, c.status) << c.name;
    if (c.status == 400) {
      EXPECT_EQ(nlohmann::json::parse(response.body)["message"], "Bad request") << c.name;
    }
    EXPECT_EQ(sink.parts, c.parts) << c.name;
  }
}

TEST(ServerBindings, StreamedRoutesThatCannotBeServedAreRefusedAtBinding) {
  const StreamedEndpoint streamed{1, [](auto&, auto&, auto&, auto&) {}};
  const auto ordinary = [](auto&, auto&, auto&) {};
  struct Case {
    std::string name;
    std::vector<Route> routes;
  };
  // A GET brings no body to stream. In the second set, /files/<id> also fits /files/status under
  // the same method, so the streamed route would take requests meant for the ordinary one. Both
  // are reported as std::logic_error while binding, before a request is served.
  const Case cases[] = {
      {"a method without a body", {{"GET", "/up", streamed, {}}}},
      {"shadowing an ordinary route",
       {{"POST", "/files/status", ordinary, {}}, {"POST", "/files/<id>", streamed, {}}}},
  };
  for (const Case& c : cases) {
    // A new server for each case, so routes bound before the throw cannot affect the next.
    httplib::Server server;
    EXPECT_THROW(bind_router(server, std::make_shared<Router>(router_with(c.routes))),
                 std::logic_error)
        << c.name;
  }
  // The same pattern twice is fine when the methods differ, since no request fits both.
  httplib::Server server;
  EXPECT_NO_THROW(bind_router(
      server, std::make_shared<Router>(router_with(
                  {{"GET", "/files/<id>", ordinary, {}}, {"POST", "/files/<id>", streamed, {}}}))));
}

TEST(ServerBindings, AccessLinesCountAFileReplysLength) {
  httplib::Request request;
  request.method = "GET";
  request.target = "/p/log";
  request.version = "HTTP/1.1";
  httplib::Response response;
  response.status = 200;
  // The provider delivers nothing and the body is empty, so the number in the line can only come
  // from the length given here.
  response.set_content_provider(123456, "text/plain",
                                [](size_t, size_t, httplib::DataSink&) { return false; });
  EXPECT_NE(access_line(request, response).find("\" 200 123456 "), std::string::npos)
      << access_line(request, response);
}

TEST(JsonReply, InvalidUtf8IsReplacedNotRefused) {
  httplib::Response response;
  // The byte FF cannot occur in UTF-8, and nlohmann's dump throws on it by default. It becomes
  // U+FFFD, which is EF BF BD in UTF-8, so the rest of the message still reaches the client.
  reply_error(response, "bad \xFF byte");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(nlohmann::json::parse(response.body)["error"], "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace quarn::http
