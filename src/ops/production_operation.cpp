#include "ops/production_operation.h"

namespace quarn::ops {

ProductionOperation::ProductionOperation(ProductionFunc func, nlohmann::ordered_json json_payload,
                                         const services::Common& services)
    : func_(std::move(func)), json_payload_(std::move(json_payload)), print_(services.print) {}

// The operation id in the endpoint's reply is the only record of the queueing.
void ProductionOperation::report_queued(const std::string&) {}

void ProductionOperation::report_queue_failure(const std::string&, const std::exception& failure) {
  print_queue_failure(print_, failure);
}

// Nothing is held before the work runs.
void ProductionOperation::discard() {}
void ProductionOperation::release() {}
void ProductionOperation::abandon(const std::string&) {}

void ProductionOperation::run(const std::string&) {
  run_printing_failure(print_, [this] { func_(json_payload_); });
}

}  // namespace quarn::ops
