// How a development endpoint ends: its work becomes an Operation (which checks the body's
// `log_refs` and opens the engine session in the request thread), is queued, and the
// request is answered at once with the operation-accepted reply; and how any failure
// before that is answered instead.
#pragma once

#include <httplib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "api/role_services.h"
#include "ops/operation.h"
#include "ops/work_description.h"

namespace quarn::api {

inline constexpr std::string_view kOperationAccepted = "Operation initiated.";

// Creates the Operation of `work` described by `description` with the whole `json_payload`,
// queues it and answers 200 {"operation_id": id, "message": "Operation initiated."}.
// Errors of the Operation's creation and of the queue pass through.
void queue_and_accept(const DevelopmentServices& services, ops::OperationFunc work,
                      const ops::WorkDescription& description, nlohmann::ordered_json json_payload,
                      httplib::Response& response);

// Prints a failure of a request's steps before the reply ("DEBUG: Error: {e}"), or nothing.
using FailurePrinter = std::function<void(const std::string& error)>;

// Runs the request's `steps`. When they throw a quarn::Error, `print_failure` gets its text
// and the request is answered 400 {"error": text}; anything else is a fault of the handler
// and goes on to the request's last resort (the internal-error reply).
void answering_failures(httplib::Response& response, const FailurePrinter& print_failure,
                        const std::function<void()>& steps);

// A FailurePrinter writing "DEBUG: Error: {e}" with `print`; and one printing nothing.
FailurePrinter debug_error_printer(const ConsolePrinter& print);
FailurePrinter silent_failure();

}  // namespace quarn::api
