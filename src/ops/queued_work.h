// QueuedWork: what the OperationManager queues, runs and cancels. Each kind of background
// work says itself where its passage through the queue is reported: an Operation
// (development work) in the engine's activity log, a ProductionOperation (the production
// role has no engine) on the console only.
//
// The request thread builds the work, queues it and calls the report_* and discard
// members; a pool thread then calls run, or the cancelling thread abandon, once. Neither
// begins before release.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "core/console.h"

namespace quarn::ops {

class QueuedWork {
 public:
  virtual ~QueuedWork() = default;

  // The work is in the queue under `operation_id`. Throws when the report fails; the work
  // runs all the same.
  virtual void report_queued(const std::string& operation_id) = 0;

  // "Failed to que operation": the work could not be queued, or its queued report failed
  // with `failure`. Never throws.
  virtual void report_queue_failure(const std::string& operation_id,
                                    const std::exception& failure) = 0;

  // The work could not be queued and never runs: gives up what it holds. Never throws.
  virtual void discard() = 0;

  // The request thread is done with the work; run and abandon may begin.
  virtual void release() = 0;

  // The pool thread's body. Never throws.
  virtual void run(const std::string& operation_id) = 0;

  // Ends work that was cancelled while it waited and never runs. Never throws.
  virtual void abandon(const std::string& operation_id) = 0;
};

// Runs `work`; its failure is printed as "ERROR: Error running operation: {e}" and goes no
// further. Never throws.
void run_printing_failure(const ConsolePrinter& print, const std::function<void()>& work);

// Prints "Failed to que operation: {failure}". Never throws.
void print_queue_failure(const ConsolePrinter& print, const std::exception& failure);

}  // namespace quarn::ops
