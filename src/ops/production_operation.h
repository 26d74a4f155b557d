// ProductionOperation: one piece of background work of the production role, which has no
// engine. It opens no session and writes no activity line: being queued, beginning and
// ending leave no trace, and a failure of the work or of its queueing is printed on the
// console only.
//
// Built and queued in the request thread; the OperationManager runs it once on a pool
// thread, right away (there is no session to hand over). Owned through shared_ptr by the
// queue; what the services refer to is borrowed and must outlive it.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "ops/queued_work.h"
#include "services/services.h"

namespace quarn::ops {

// The work: it receives the request body and signals failure by throwing.
using ProductionFunc = std::function<void(const nlohmann::ordered_json& json_payload)>;

class ProductionOperation final : public QueuedWork {
 public:
  // Never fails and reaches nothing outside. Prints through the console of `services`.
  ProductionOperation(ProductionFunc func, nlohmann::ordered_json json_payload,
                      const services::Common& services);

  void report_queued(const std::string& operation_id) override;
  // "Failed to que operation: {failure}" on the console.
  void report_queue_failure(const std::string& operation_id,
                            const std::exception& failure) override;
  void discard() override;
  void release() override;
  // Runs the work; its failure is printed as "ERROR: Error running operation: {e}".
  void run(const std::string& operation_id) override;
  void abandon(const std::string& operation_id) override;

 private:
  ProductionFunc func_;
  nlohmann::ordered_json json_payload_;
  ConsolePrinter print_;
};

}  // namespace quarn::ops
