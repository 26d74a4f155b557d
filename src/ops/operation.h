// Operation: one accepted piece of development work, waiting for or running on a pool
// thread of the OperationManager, and reported in the engine's activity log.
//
// Built in the request thread: it checks the request's `log_refs` and opens the
// operation's engine session (sign-in and two activity lines), so a failure there is a
// failure of the request. The OperationManager then runs `run` once on a pool thread.
// The request thread hands the operation over with `release`; until then `run` waits, so
// the engine session is never used by two threads at once. Owned through shared_ptr by
// the queue; what the services refer to is borrowed and must outlive it.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/engine_manager.h"
#include "ops/operation_journal.h"
#include "ops/queued_work.h"
#include "ops/work_description.h"
#include "services/services.h"

namespace quarn::ops {

inline constexpr std::string_view kMissingLoggerFields =
    "Invalid json payload: Missing required logger fields.";

// How the activity log names a failure of the work that is a fault of the handler.
inline constexpr std::string_view kInternalError = "Internal error: ";

// Wait on the pool thread before the work begins.
inline constexpr std::chrono::seconds kStartPause{1};

// The work: it receives the request body and the engine session, and signals failure by
// throwing (after writing its own ERROR line).
using OperationFunc =
    std::function<void(const nlohmann::ordered_json& json_payload, engine::EngineManager& engine)>;

// True when `body` is an object whose `log_refs` object has `log_id` and `user_id`
// (null values count as present).
bool has_logger_fields(const nlohmann::ordered_json& body);

class Operation final : public QueuedWork {
 public:
  // Checks `log_refs` and opens the engine session. Throws quarn::Error
  // "Invalid json payload: Missing required logger fields." (also printed) when the check
  // fails; an error of the engine session passes through. Reads the settings, HTTP
  // client, clock and console of `services`; keeps the operation in `journal` (borrowed)
  // from its queueing to its END line.
  Operation(OperationFunc func, const WorkDescription& work, nlohmann::ordered_json json_payload,
            const services::Common& services, const OperationJournal& journal);

  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Keeps the operation in the journal (a failure there is printed as a WARNING and the
  // operation goes on unkept), then writes "Operation {id} queued" in the activity log.
  void report_queued(const std::string& operation_id) override;

  // "Failed to que operation: {id}" in the activity log (as far as the engine still
  // takes it) and "Failed to que operation: {failure}" on the console.
  void report_queue_failure(const std::string& operation_id,
                            const std::exception& failure) override;

  // Closes the engine session.
  void discard() override;

  // The pool thread's body: waits for the hand-over and 1 s, writes BEGIN, runs the work,
  // and always writes END (final), leaves the journal and closes the session. Never
  // throws: a failure of the work, of the END line and of the close is each printed with
  // its own text. A failure of the work that is not a quarn::Error (a fault of the
  // handler, which the work has not reported) is written first as ERROR "Internal error:
  // {what}".
  void run(const std::string& operation_id) override;

  // Ends an operation that will never run: END (final) and session close. Never throws.
  void abandon(const std::string& operation_id) override;

  // Marks the request thread done with the engine session; `run` may begin.
  void release() override;

  engine::EngineManager& engine() { return *engine_; }
  // The {func} of the BEGIN and END lines.
  const std::string& description() const { return description_; }

 private:
  void wait_for_release();
  void keep_in_journal(const std::string& operation_id);
  void finish(const std::string& operation_id);
  void report_internal_error(const std::string& what);

  OperationFunc func_;
  std::string description_;
  nlohmann::ordered_json json_payload_;
  services::Common services_;
  std::unique_ptr<engine::EngineManager> engine_;
  const OperationJournal& journal_;
  // Set by the request thread before the release, used by the pool thread after it.
  std::optional<JournalRecord> journal_record_;

  std::mutex mutex_;
  std::condition_variable released_signal_;
  bool released_ = false;
};

}  // namespace quarn::ops
