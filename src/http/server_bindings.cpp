#include "http/server_bindings.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/logging.h"
#include "http/json_reply.h"
#include "http/refusal_log_throttle.h"
#include "http/streamed_body.h"

namespace quarn::http {
namespace {

using HandlerResponse = httplib::Server::HandlerResponse;

// Request targets go into the log file: keep each line one line and drop query strings,
// which may carry values that are not for a log.
std::string printable_target(std::string_view target) {
  target = target.substr(0, target.find('?'));
  std::string printable;
  for (const unsigned char c : target) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      printable += fmt::format("\\x{:02x}", c);
    } else {
      printable += static_cast<char>(c);
    }
  }
  return printable;
}

std::string method_for_log(std::string_view method) {
  std::string printable = printable_target(method);
  return printable.empty() ? "-" : printable;
}

// Statuses the library answers by itself arrive with an empty body; endpoints' own
// failure replies already have theirs and stay as they are.
HandlerResponse fill_error_body(const httplib::Request&, httplib::Response& response) {
  if (!response.body.empty()) return HandlerResponse::Unhandled;
  reply_json(response, response.status,
             error_body(response.status, standard_description(response.status)));
  return HandlerResponse::Handled;
}

void answer_escaped_error(const httplib::Request& request, httplib::Response& response,
                          const std::exception_ptr& error) {
  std::string hint = "Unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    hint = e.what();
  } catch (...) {
  }
  logging::component(logging::kHttpError)
      ->error("Error handling request {} {}: {}", method_for_log(request.method),
              printable_target(request.target), hint);
  reply_json(response, 500, error_body(500, hint));
}

void reply_standard_error(httplib::Response& response, int status) {
  reply_json(response, status, error_body(status, standard_description(status)));
}

// The methods whose body reaches a route; the body of a GET is never held, whatever its
// length.
bool takes_a_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// True when the request announces a body longer than `limit`. A body without a length
// (chunked) is counted while it is read.
bool announces_more_than(const httplib::Request& request, uint64_t limit) {
  if (!takes_a_body(request.method) || !request.has_header("Content-Length")) return false;
  const std::string length = request.get_header_value("Content-Length");
  uint64_t announced = 0;
  const auto parsed = std::from_chars(length.data(), length.data() + length.size(), announced);
  return parsed.ec == std::errc::result_out_of_range ||
         (parsed.ec == std::errc{} && announced > limit);
}

// True when the request sends a body (announced or in chunks).
bool sends_a_body(const httplib::Request& request) {
  const std::string length = request.get_header_value("Content-Length");
  return (!length.empty() && length != "0") ||
         request.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
}

// A reply sent while the request's body may be left partly unread ends the connection: the
// unread bytes would be taken for the client's next request on it.
void close_after_reply(httplib::Response& response) { response.set_header("Connection", "close"); }

// The body of a request served without the server (serve()): request.body, as it came.
httplib::ContentReader reader_of_held_body(const httplib::Request& request) {
  return httplib::ContentReader(
      [&request](const httplib::ContentReceiver& receive) {
        return request.body.empty() || receive(request.body.data(), request.body.size());
      },
      [](const httplib::MultipartContentHeader&, const httplib::ContentReceiver&) {
        return false;
      });
}

// The capacity `body` has once `length` more bytes are appended within `limit`, the most
// it may hold: doubling would reserve up to twice the route's limit for a chunked body.
size_t capacity_after(const std::string& body, size_t length, uint64_t limit) {
  const size_t needed = body.size() + length;
  if (needed <= body.capacity()) return body.capacity();
  return static_cast<size_t>(std::min<uint64_t>(std::max(needed, 2 * body.capacity()), limit));
}

// The status of a body the worker's memory budget cannot take now (body_budget.h).
constexpr int kBudgetSpent = 503;

// Reads the body of an ordinary route into memory, counted as it arrives, each byte held
// first taken from `share`. Returns the status that refuses it, or nothing with `body`
// complete.
std::optional<int> take_ordinary_body(const httplib::Request& request,
                                      const httplib::ContentReader& reader, BodyCounter& counter,
                                      uint64_t limit, BodyBudget::Share& share, std::string& body) {
  uint64_t announced = 0;
  if (!announces_more_than(request, limit)) {
    const std::string length = request.get_header_value("Content-Length");
    std::from_chars(length.data(), length.data() + length.size(), announced);
    if (!share.cover(announced)) return kBudgetSpent;
    body.reserve(static_cast<size_t>(announced));
  }
  bool over_budget = false;
  const bool whole = reader([&](const char* data, size_t length) {
    if (counter.take(length)) return false;
    const size_t capacity = capacity_after(body, length, limit);
    over_budget = !share.cover(capacity);
    if (over_budget) return false;
    body.reserve(capacity);
    body.append(data, length);
    return true;
  });
  if (counter.refusal()) return counter.refusal();
  if (over_budget) return kBudgetSpent;
  if (!whole) return 400;
  return std::nullopt;
}

void run_ordinary(const Route& route, const httplib::Request& request, const PathParams& params,
                  const httplib::ContentReader& reader, const BodyRules& rules,
                  httplib::Response& response) {
  BodyCounter counter(rules.clock, route.max_body(), rules.ordinary);
  BodyBudget::Share share(*rules.held_bodies);  // held until the endpoint is done
  httplib::Request with_body = request;
  if (const auto refusal =
          take_ordinary_body(request, reader, counter, route.max_body(), share, with_body.body)) {
    close_after_reply(response);
    if (*refusal == kBudgetSpent) response.set_header("Retry-After", "1");
    reply_standard_error(response, *refusal);
    return;
  }
  std::get<Endpoint>(route.endpoint)(with_body, params, response);
}

void run_streamed(const StreamedEndpoint& endpoint, const httplib::Request& request,
                  const PathParams& params, const httplib::ContentReader& reader,
                  const BodyRules& rules, httplib::Response& response) {
  // An upload's endpoint may stop reading at any point; a new connection costs nothing
  // beside the body's size.
  close_after_reply(response);
  StreamedBody body(request, reader, BodyCounter(rules.clock, endpoint.max_body, rules.upload));
  try {
    endpoint.handle(request, params, body, response);
  } catch (const BodyRefused& refused) {
    reply_standard_error(response, refused.status());
  }
}

// A streamed route is handed to the library by its own path pattern, ahead of the
// ordinary routes. An ordinary route of the same method that it could shadow would get
// no body, so such a table is a programming error.
void check_streamed_routes(const Router& router) {
  for (const Route& streamed : router.routes()) {
    if (!streamed.is_streamed()) continue;
    if (!takes_a_body(streamed.method)) {
      throw std::logic_error("streamed route without a body: " + streamed.method + " " +
                             streamed.pattern);
    }
    for (const Route& other : router.routes()) {
      if (!other.is_streamed() && other.method == streamed.method &&
          patterns_overlap(other.pattern, streamed.pattern)) {
        throw std::logic_error("streamed route " + streamed.pattern + " shadows " + other.pattern);
      }
    }
  }
}

// The library takes a body that says it is a multipart form apart by itself, a byte at a
// time, and hands the parts on; the frame reads every body as it came and parses forms
// itself (multipart_parser.h), several times faster. The library decides by the request's
// Content-Type, so the header is set aside while the library reads and put back after.
// The request is the library's own non-const object, handed to handlers as const.
class ContentTypeSetAside {
 public:
  explicit ContentTypeSetAside(const httplib::Request& request)
      : headers_(const_cast<httplib::Headers&>(  // NOLINT(cppcoreguidelines-pro-type-const-cast)
            request.headers)) {
    const auto [first, last] = headers_.equal_range("Content-Type");
    set_aside_.assign(first, last);
    headers_.erase(first, last);
  }
  ~ContentTypeSetAside() { headers_.insert(set_aside_.begin(), set_aside_.end()); }
  ContentTypeSetAside(const ContentTypeSetAside&) = delete;
  ContentTypeSetAside& operator=(const ContentTypeSetAside&) = delete;

 private:
  httplib::Headers& headers_;
  std::vector<std::pair<std::string, std::string>> set_aside_;
};

// The server's reader, giving every body as it came; a form's parts are not asked of it.
httplib::ContentReader reader_of_raw_body(const httplib::Request& request,
                                          const httplib::ContentReader& reader) {
  return httplib::ContentReader(
      [&request, &reader](const httplib::ContentReceiver& receive) {
        const ContentTypeSetAside set_aside(request);
        return reader(receive);
      },
      [](const httplib::MultipartContentHeader&, const httplib::ContentReceiver&) {
        return false;
      });
}

void bind_body_handler(httplib::Server& server, std::string_view method, const std::string& regex,
                       const httplib::Server::HandlerWithContentReader& handler) {
  if (method == "POST") server.Post(regex, handler);
  if (method == "PUT") server.Put(regex, handler);
  if (method == "PATCH") server.Patch(regex, handler);
  if (method == "DELETE") server.Delete(regex, handler);
}

// Every request with a body reaches its endpoint through a content reader, so that the
// library never takes a body in whole by itself: the streamed routes by their own
// patterns, ahead of the ordinary routes, which take every other path.
void bind_body_routes(httplib::Server& server, const std::shared_ptr<const Router>& router,
                      const BodyRules& rules) {
  const httplib::Server::HandlerWithContentReader handler =
      [router, rules](const httplib::Request& request, httplib::Response& response,
                      const httplib::ContentReader& reader) {
        const httplib::ContentReader raw = reader_of_raw_body(request, reader);
        run_endpoint(*router, request, response, &raw, rules);
      };
  for (const Route& route : router->routes()) {
    if (route.is_streamed())
      bind_body_handler(server, route.method, pattern_regex(route.pattern), handler);
  }
  for (const std::string_view method : {"POST", "PUT", "PATCH", "DELETE"}) {
    bind_body_handler(server, method, "/.*", handler);
  }
}

uint64_t largest_body(const Router& router) {
  uint64_t largest = kMaxInMemoryBody;
  for (const Route& route : router.routes()) largest = std::max(largest, route.max_body());
  return largest;
}

// The library would cut any reply down to the request's Range header by itself, keeping
// the status the reply was given (a 200 holding a part, a JSON error body cut short) and
// sending nonsense for a range past the end. Ranges are the endpoints' to answer
// (http/file_reply.h reads the header), so the library's parsed copy is dropped before
// anything answers; the header itself stays.
// Two mends of the library's reading, made on the request before anything answers it. The
// request is the library's own non-const object, handed to handlers as const.
//
// A request that announces no body (neither Content-Length nor Transfer-Encoding) has none;
// the library would instead read one until the client closes the connection, so a plain
// `curl -X POST` waited out the read time-out and got 400. Saying its length is 0 makes
// the library read nothing.
void announce_no_body(const httplib::Request& request) {
  if (request.has_header("Content-Length") || request.has_header("Transfer-Encoding")) return;
  const_cast<httplib::Request&>(request).headers.emplace(
      "Content-Length", "0");  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

void answer_ranges_in_endpoints(const httplib::Request& request) {
  const_cast<httplib::Request&>(request)
      .ranges.clear();  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

}  // namespace

bool answer_before_body(const Router& router, const httplib::Request& request,
                        httplib::Response& response) {
  if (request.path.size() > kMaxPathLength) {
    reply_standard_error(response, 414);
    return true;
  }
  const Resolution resolution = router.resolve(request.method, request.path);
  if (std::holds_alternative<PathNotFound>(resolution)) {
    reply_standard_error(response, 404);
    return true;
  }
  if (std::holds_alternative<MethodNotAllowed>(resolution)) {
    reply_standard_error(response, 405);
    return true;
  }
  const auto& [route, params] = std::get<RouteMatch>(resolution);
  for (const Guard& guard : route->guards) {
    if (!guard(request, params, response)) return true;
  }
  if (announces_more_than(request, route->max_body())) {
    reply_standard_error(response, 413);
    return true;
  }
  if (!route->is_streamed() && request.is_multipart_form_data()) {
    reply_standard_error(response, 415);
    return true;
  }
  return false;
}

const BodyRules& standard_body_rules() {
  static const SystemClock clock;
  static const BodyRules rules{clock};
  return rules;
}

void run_endpoint(const Router& router, const httplib::Request& request,
                  httplib::Response& response, const httplib::ContentReader* reader,
                  const BodyRules& rules) {
  const Resolution resolution = router.resolve(request.method, request.path);
  const auto* match = std::get_if<RouteMatch>(&resolution);
  if (!match) {  // answered before the body was read; not reached
    reply_standard_error(response, 404);
    return;
  }
  if (const auto* endpoint = std::get_if<Endpoint>(&match->route->endpoint)) {
    if (reader) {
      run_ordinary(*match->route, request, match->params, *reader, rules, response);
    } else {
      (*endpoint)(request, match->params, response);
    }
    return;
  }
  const auto& streamed = std::get<StreamedEndpoint>(match->route->endpoint);
  if (reader) {
    run_streamed(streamed, request, match->params, *reader, rules, response);
  } else {
    run_streamed(streamed, request, match->params, reader_of_held_body(request), rules, response);
  }
}

void serve(const Router& router, const httplib::Request& request, httplib::Response& response) {
  if (!answer_before_body(router, request, response)) run_endpoint(router, request, response);
}

std::string access_line(const httplib::Request& request, const httplib::Response& response) {
  // Requests the library refuses while reading them come without an address.
  const std::string& client = request.remote_addr.empty() ? std::string("-") : request.remote_addr;
  // A reply sent in chunks (a file) has its length apart from the body.
  const size_t length =
      response.content_provider_ ? response.content_length_ : response.body.size();
  return fmt::format("{} \"{} {} {}\" {} {} (worker {})", client, method_for_log(request.method),
                     printable_target(request.target), printable_target(request.version),
                     response.status, length, ::getpid());
}

void bind_router(httplib::Server& server, const std::shared_ptr<const Router>& router,
                 const BodyRules& rules) {
  check_streamed_routes(*router);
  // The library refuses announced lengths above this by itself; the route's own limit
  // (kMaxInMemoryBody for an ordinary one) is checked before that, below, and counted
  // while the body is read.
  server.set_payload_max_length(largest_body(*router));
  bind_body_routes(server, router, rules);
  // Requests the route table refuses are answered before their body is read, so a client
  // without the key cannot make the server take in an upload first.
  server.set_pre_routing_handler(
      [router](const httplib::Request& request, httplib::Response& response) {
        answer_ranges_in_endpoints(request);
        announce_no_body(request);
        if (!answer_before_body(*router, request, response)) return HandlerResponse::Unhandled;
        if (sends_a_body(request)) close_after_reply(response);
        return HandlerResponse::Handled;
      });
  // The route table matches paths, not the library's patterns: this one only hands every
  // request without a body that passed the check above (paths already bounded in length)
  // to its endpoint.
  const auto handler = [router](const httplib::Request& request, httplib::Response& response) {
    run_endpoint(*router, request, response);
  };
  const std::string every_path = "/.*";
  server.Get(every_path, handler);
  server.Options(every_path, handler);
  server.set_error_handler(httplib::Server::HandlerWithResponse(fill_error_body));
  server.set_exception_handler(answer_escaped_error);
  server.set_logger(
      [access_log = logging::component(logging::kHttpAccess),
       throttle = std::make_shared<RefusalLogThrottle>(rules.clock, kRefusedLinesPerMinute)](
          const httplib::Request& request, const httplib::Response& response) {
        const RefusalLogThrottle::Decision decision = throttle->admit(response.status);
        if (decision.left_out > 0) {
          access_log->info("{} more refused requests in the minute before (worker {})",
                           decision.left_out, ::getpid());
        }
        if (decision.write_line) access_log->info(access_line(request, response));
      });
}

}  // namespace quarn::http
