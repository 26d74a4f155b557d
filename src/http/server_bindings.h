// Puts a role's route table into the HTTP server: every request is resolved by the
// Router, its guards run, then its endpoint; whatever the server or an endpoint fails
// with becomes a JSON error body; each request leaves one access line in the log file
// (refused ones up to a number a minute: refusal_log_throttle.h).
// A body longer than its route takes is answered 413 before it is read when its length
// is announced, else as soon as reading passes the limit, whatever its framing; a body
// that arrives slower than its pace is answered 408 (body_pace.h); an ordinary body the
// worker's memory budget cannot hold now, 503 with Retry-After (body_budget.h).
#pragma once

#include <httplib.h>

#include <memory>

#include "core/clock.h"
#include "http/body_budget.h"
#include "http/body_pace.h"
#include "http/router.h"

namespace quarn::http {

// Longest decoded request path served; longer ones get 414 before any matching.
inline constexpr size_t kMaxPathLength = 4096;

// How request bodies are timed: the clock (steady time) and the pace of each kind of route;
// and the budget of the ordinary bodies held in memory at once (503 past it).
struct BodyRules {
  const Clock& clock;
  BodyPace ordinary = kOrdinaryBodyPace;
  BodyPace upload = kUploadBodyPace;
  BodyBudget* held_bodies = &worker_body_budget();
};

// The rules of a real server: the system's clock, the standard paces.
const BodyRules& standard_body_rules();

// Installs the handlers on `server` and sets its body limit. The router must stay unchanged
// while it serves. Throws std::logic_error for a streamed route of a method without a body
// or one whose pattern could take the paths of an ordinary route of its method.
void bind_router(httplib::Server& server, const std::shared_ptr<const Router>& router,
                 const BodyRules& rules = standard_body_rules());

// The checks that need no request body: path length (414), route (404, 405), the route's
// guards, the announced body length (413) and a form sent to an ordinary route, which
// takes none (415). Returns true when one of them answered the request.
bool answer_before_body(const Router& router, const httplib::Request& request,
                        httplib::Response& response);

// Runs the endpoint of a request that passed answer_before_body. With `reader`, which
// gives the body as it came (its one-argument form), the body is read from it (counted,
// and in memory for an ordinary route); without one, it is request.body.
void run_endpoint(const Router& router, const httplib::Request& request,
                  httplib::Response& response, const httplib::ContentReader* reader = nullptr,
                  const BodyRules& rules = standard_body_rules());

// Both steps in one, as the server runs them (a streamed route reading request.body).
// Exceptions of endpoints and guards propagate to the caller.
void serve(const Router& router, const httplib::Request& request, httplib::Response& response);

// The access line of a served request:
// 127.0.0.1 "GET /quarn/api/v1/dev/ping HTTP/1.1" 200 19 (worker 4242)
std::string access_line(const httplib::Request& request, const httplib::Response& response);

}  // namespace quarn::http
