#include "ops/operation.h"

#include "core/errors.h"
#include "core/console.h"

namespace quarn::ops {
namespace {

std::unique_ptr<engine::EngineManager> open_engine_session(const nlohmann::ordered_json& body,
                                                           const OperationContext& context) {
  if (!has_logger_fields(body)) {
    print_line(context.console, kMissingLoggerFields);
    throw Error(std::string(kMissingLoggerFields));
  }
  return std::make_unique<engine::EngineManager>(body.at("log_refs"), context.settings, context.http,
                                                 context.clock);
}

}  // namespace

bool has_logger_fields(const nlohmann::ordered_json& body) {
  if (!body.is_object()) return false;
  const auto log_refs = body.find("log_refs");
  return log_refs != body.end() && log_refs->is_object() && log_refs->contains("log_id") &&
         log_refs->contains("user_id");
}

Operation::Operation(OperationFunc func, WorkDescription work, nlohmann::ordered_json json_payload,
                     const OperationContext& context)
    : func_(std::move(func)),
      description_(describe(work)),
      json_payload_(std::move(json_payload)),
      context_(context),
      engine_(open_engine_session(json_payload_, context_)) {}

void Operation::release() {
  {
    const std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_signal_.notify_all();
}

void Operation::wait_for_release() {
  std::unique_lock lock(mutex_);
  released_signal_.wait(lock, [this] { return released_; });
}

void Operation::run(const std::string& operation_id) {
  wait_for_release();
  context_.clock.sleep_for(kStartPause);
  try {
    engine_->log(engine::kDebug, "BEGIN operation: " + description_);
    func_(json_payload_, *engine_);
  } catch (const std::exception& e) {
    print_line(context_.console, std::string("ERROR: Error running operation: ") + e.what());
  } catch (...) {
    print_line(context_.console, "ERROR: Error running operation: unknown error");
  }
  finish(operation_id);
}

void Operation::abandon(const std::string& operation_id) {
  wait_for_release();
  finish(operation_id);
}

// END (final) and the session's close, the latter also when the former fails. Their
// failures are not failures of the work, and are printed as what they are.
void Operation::finish(const std::string& operation_id) {
  try {
    engine_->log(engine::kDebug, "END operation: " + description_, /*final=*/true);
  } catch (const std::exception& e) {
    print_line(context_.console, "ERROR: Error ending operation " + operation_id + ": " + e.what());
  }
  try {
    engine_->close_session();
  } catch (const std::exception& e) {
    print_line(context_.console,
               "ERROR: Error closing the engine session of operation " + operation_id + ": " + e.what());
  }
}

}  // namespace quarn::ops
