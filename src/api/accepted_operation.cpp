/*
 * Turns a request's work into a queued operation with an immediate 200 reply, and a quarn::Error
 * thrown on the way into a 400. An endpoint such as module_deployment_endpoint calls
 * queue_and_accept as the last step it passes to answering_failures, so a failure to create or
 * queue the operation ends in the same catch.
 */
#include "api/accepted_operation.h"

#include <memory>

#include "core/control_characters.h"
#include "core/errors.h"
#include "http/json_reply.h"

namespace quarn::api {

void queue_and_accept(const DevelopmentServices& services, ops::OperationFunc work,
                      const ops::WorkDescription& description, nlohmann::ordered_json json_payload,
                      httplib::Response& response) {
  auto operation = std::make_shared<ops::Operation>(
      std::move(work), description, std::move(json_payload), services.common, services.journal);
  const std::string operation_id = services.operations.que_operation(operation);
  // Written only after the queue has returned an id, so a throw above leaves the response for the
  // caller's catch to fill.
  http::reply_json(response, 200,
                   {{"operation_id", operation_id}, {"message", kOperationAccepted}});
}

void answering_failures(httplib::Response& response, const FailurePrinter& print_failure,
                        const std::function<void()>& steps) {
  try {
    steps();
  } catch (const Error& e) {
    print_failure(e.what());
    http::reply_error(response, e.what());
  }
}

FailurePrinter debug_error_printer(const ConsolePrinter& print) {
  return [print](const std::string& error) {
    print("DEBUG: Error: " + escape_control_characters(error));
  };
}

FailurePrinter silent_failure() {
  return [](const std::string&) {};
}

}  // namespace quarn::api
