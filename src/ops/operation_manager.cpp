#include "ops/operation_manager.h"

#include <algorithm>

#include "core/errors.h"
#include "core/uuid.h"

namespace quarn::ops {
namespace {

// Lets the pool thread begin once the request thread is done with the work, whichever
// way que_operation ends.
class ReleaseOnExit {
 public:
  explicit ReleaseOnExit(QueuedWork& work) : work_(work) {}
  ~ReleaseOnExit() { work_.release(); }
  ReleaseOnExit(const ReleaseOnExit&) = delete;
  ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

 private:
  QueuedWork& work_;
};

}  // namespace

OperationManager::OperationManager(int max_workers)
    : max_workers_(static_cast<size_t>(std::max(1, max_workers))) {}

OperationManager::~OperationManager() {
  std::vector<std::thread> threads;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& id : waiting_) operations_.erase(id);
    waiting_.clear();
    threads.swap(threads_);
  }
  work_available_.notify_all();
  for (auto& thread : threads) thread.join();
}

std::string OperationManager::que_operation(const std::shared_ptr<QueuedWork>& operation) {
  const ReleaseOnExit release(*operation);
  std::string operation_id;
  try {
    operation_id = random_uuid_v4();
    hand_over(operation_id, operation);
  } catch (const std::exception& e) {
    operation->report_queue_failure(operation_id, e);
    operation->discard();
    throw;
  }
  try {
    operation->report_queued(operation_id);
  } catch (const Error& e) {
    operation->report_queue_failure(operation_id, e);
  }
  return operation_id;
}

void OperationManager::hand_over(const std::string& operation_id,
                                 const std::shared_ptr<QueuedWork>& operation) {
  {
    const std::lock_guard lock(mutex_);
    operations_[operation_id] = Entry{operation, false};
    waiting_.push_back(operation_id);
    if (idle_threads_ < waiting_.size() && threads_.size() < max_workers_) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (...) {
        waiting_.pop_back();
        operations_.erase(operation_id);
        throw;
      }
    }
  }
  work_available_.notify_one();
}

void OperationManager::serve() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_threads_;
    work_available_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    --idle_threads_;
    if (stopping_) return;
    const std::string operation_id = waiting_.front();
    waiting_.pop_front();
    Entry& entry = operations_.at(operation_id);
    entry.started = true;
    const std::shared_ptr<QueuedWork> operation = entry.operation;
    lock.unlock();
    operation->run(operation_id);
    lock.lock();
    operations_.erase(operation_id);
    if (operations_.empty()) all_ended_.notify_all();
  }
}

void OperationManager::wait_until_idle() const {
  std::unique_lock lock(mutex_);
  all_ended_.wait(lock, [this] { return operations_.empty(); });
}

bool OperationManager::cancel_operation(const std::string& operation_id) {
  std::shared_ptr<QueuedWork> cancelled;
  {
    const std::lock_guard lock(mutex_);
    const auto found = operations_.find(operation_id);
    if (found == operations_.end() || found->second.started) return false;
    cancelled = found->second.operation;
    operations_.erase(found);
    std::erase(waiting_, operation_id);
    if (operations_.empty()) all_ended_.notify_all();
  }
  cancelled->abandon(operation_id);
  return true;
}

size_t OperationManager::thread_count() const {
  const std::lock_guard lock(mutex_);
  return threads_.size();
}

size_t OperationManager::operation_count() const {
  const std::lock_guard lock(mutex_);
  return operations_.size();
}

}  // namespace quarn::ops
