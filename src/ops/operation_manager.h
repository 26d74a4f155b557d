// OperationManager: the per-process queue of background operations. It runs any
// QueuedWork: development Operations (reported to the engine) in the development role,
// ProductionOperations (no engine) in the production role.
//
// A pool of at most `max_workers` threads, started one at a time as operations arrive
// (none exists before the first operation, so the service can fork its worker processes
// first) and living until the manager is destroyed. Operations beyond the number of
// threads wait and start in the order they were queued. Each operation id stays known
// while its operation waits or runs and is forgotten once it has ended or been cancelled.
// Thread-safe: request threads queue and cancel while pool threads run.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ops/queued_work.h"

namespace quarn::ops {

class OperationManager {
 public:
  // An empty queue; no thread is started here. `max_workers` below 1 counts as 1.
  explicit OperationManager(int max_workers);

  // Forgets waiting operations (they never run), waits for the running ones to end and
  // stops the threads.
  ~OperationManager();

  OperationManager(const OperationManager&) = delete;
  OperationManager& operator=(const OperationManager&) = delete;

  // Queues the operation and returns its new id (a version 4 UUID), after the operation
  // reported it queued (an Operation writes "Operation {id} queued"). When the operation
  // cannot be handed to the pool, it reports "Failed to que operation: ...", is discarded,
  // and the failure is thrown. When only the queued report fails, the operation (already
  // handed over) still runs: the failure is reported the same way and the id returned.
  std::string que_operation(const std::shared_ptr<QueuedWork>& operation);

  // True when the operation was still waiting and now never runs (it is abandoned: an
  // Operation writes its END line and closes its session); false for an unknown, running
  // or ended operation.
  bool cancel_operation(const std::string& operation_id);

  // Blocks until no operation waits or runs (for an orderly stop and for tests).
  void wait_until_idle() const;

  // Pool threads started so far.
  size_t thread_count() const;
  // Operations waiting or running.
  size_t operation_count() const;

 private:
  struct Entry {
    std::shared_ptr<QueuedWork> operation;
    bool started = false;
  };

  void hand_over(const std::string& operation_id, const std::shared_ptr<QueuedWork>& operation);
  void serve();

  const size_t max_workers_;
  mutable std::mutex mutex_;
  std::condition_variable work_available_;
  mutable std::condition_variable all_ended_;
  std::deque<std::string> waiting_;
  std::map<std::string, Entry> operations_;
  std::vector<std::thread> threads_;
  size_t idle_threads_ = 0;
  bool stopping_ = false;
};

}  // namespace quarn::ops
