#include "ops/operation.h"

#include <unistd.h>

#include "core/errors.h"

namespace quarn::ops {
namespace {

std::unique_ptr<engine::EngineManager> open_engine_session(const nlohmann::ordered_json& body,
                                                           const services::Common& services) {
  if (!has_logger_fields(body)) {
    services.print(kMissingLoggerFields);
    throw Error(std::string(kMissingLoggerFields));
  }
  return std::make_unique<engine::EngineManager>(body.at("log_refs"), services.settings,
                                                 services.http, services.clock);
}

}  // namespace

bool has_logger_fields(const nlohmann::ordered_json& body) {
  if (!body.is_object()) return false;
  const auto log_refs = body.find("log_refs");
  return log_refs != body.end() && log_refs->is_object() && log_refs->contains("log_id") &&
         log_refs->contains("user_id");
}

Operation::Operation(OperationFunc func, const WorkDescription& work,
                     nlohmann::ordered_json json_payload, const services::Common& services,
                     const OperationJournal& journal)
    : func_(std::move(func)),
      description_(describe(work)),
      json_payload_(std::move(json_payload)),
      services_(services),
      engine_(open_engine_session(json_payload_, services_)),
      journal_(journal) {}

void Operation::report_queued(const std::string& operation_id) {
  keep_in_journal(operation_id);
  engine_->log(engine::kDebug, "Operation " + operation_id + " queued");
}

// Without its entry the operation still runs; it only cannot be ended by another
// process should this one die first.
void Operation::keep_in_journal(const std::string& operation_id) {
  try {
    journal_record_ =
        journal_.record({operation_id, description_, json_payload_.at("log_refs"), ::getpid()});
  } catch (const Error& e) {
    services_.print("WARNING: Operation " + operation_id +
                    " is not kept in the journal: " + e.what());
  }
}

void Operation::report_queue_failure(const std::string& operation_id,
                                     const std::exception& failure) {
  try {
    engine_->log(engine::kDebug, "Failed to que operation: " + operation_id);
  } catch (const Error&) {
    // The engine is the one that failed; the console line below still tells.
  }
  print_queue_failure(services_.print, failure);
}

void Operation::discard() {
  try {
    engine_->close_session();
  } catch (const Error&) {
    // Nothing was queued; the request is answered with the queueing's failure.
  }
}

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
  services_.clock.sleep_for(kStartPause);
  run_printing_failure(services_.print, [this] {
    engine_->log(engine::kDebug, "BEGIN operation: " + description_);
    try {
      func_(json_payload_, *engine_);
    } catch (const Error&) {
      throw;  // the work's own failure: it wrote its ERROR line before it raised
    } catch (const std::exception& e) {
      report_internal_error(e.what());
      throw;
    } catch (...) {
      report_internal_error("unknown error");
      throw;
    }
  });
  finish(operation_id);
}

// A failure that is not ours is a fault of the handler, which no code below has handled
// or reported: the activity log says so, so that its users do not wait for more.
void Operation::report_internal_error(const std::string& what) {
  try {
    engine_->log(engine::kError, std::string(kInternalError) + what);
  } catch (const Error& e) {
    services_.print("ERROR: Error reporting an internal error: " + std::string(e.what()));
  }
}

void Operation::abandon(const std::string& operation_id) {
  wait_for_release();
  finish(operation_id);
}

// END (final), the journal entry and the session's close, each also when the one before
// fails. Their failures are not failures of the work, and are printed as what they are.
void Operation::finish(const std::string& operation_id) {
  try {
    engine_->log(engine::kDebug, "END operation: " + description_, /*final=*/true);
  } catch (const std::exception& e) {
    services_.print("ERROR: Error ending operation " + operation_id + ": " + e.what());
  }
  // At once: should the process die before the session's close, no other process ends
  // the operation a second time.
  if (journal_record_) journal_record_->remove();
  try {
    engine_->close_session();
  } catch (const std::exception& e) {
    services_.print("ERROR: Error closing the engine session of operation " + operation_id + ": " +
                    e.what());
  }
}

}  // namespace quarn::ops
