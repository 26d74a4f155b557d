#include "app/blocking_task_queue.h"

#include <csignal>

namespace quarn::app {
namespace {

// Starts a thread with every signal blocked, so that process signals reach only the
// thread that accepts connections.
std::thread thread_without_signals(std::function<void()> body) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

}  // namespace

BlockingTaskQueue::BlockingTaskQueue(size_t thread_count) {
  for (size_t i = 0; i < thread_count; ++i) {
    threads_.push_back(thread_without_signals([this] { run_tasks(); }));
  }
}

BlockingTaskQueue::~BlockingTaskQueue() { shutdown(); }

void BlockingTaskQueue::enqueue(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  const auto thread_free = [this] { return stopping_ || idle_threads_ > tasks_.size(); };
  thread_free_.wait(lock, thread_free);
  if (stopping_) return;
  tasks_.push_back(std::move(task));
  task_ready_.notify_one();
  // Return only once another thread is free: the accept loop calls enqueue right after
  // accepting, so a worker without a free thread must not accept the next connection.
  thread_free_.wait(lock, thread_free);
}

void BlockingTaskQueue::shutdown() {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  task_ready_.notify_all();
  thread_free_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void BlockingTaskQueue::run_tasks() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_threads_;
      thread_free_.notify_one();
      task_ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --idle_threads_;
      if (tasks_.empty()) return;  // stopping, nothing left to do
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace quarn::app
