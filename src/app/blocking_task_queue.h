// The request threads of one worker process. Unlike the HTTP library's default pool, a
// connection is handed over only when a thread is free: while both threads are busy the
// worker stops accepting, so the next connection goes to another worker process instead
// of waiting here behind a slow request or an idle keep-alive connection.
//
// The threads never take process signals: those go to the accepting thread (see the
// prefork server), whose blocking accept they interrupt.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quarn::app {

class BlockingTaskQueue final : public httplib::TaskQueue {
 public:
  explicit BlockingTaskQueue(size_t thread_count);
  ~BlockingTaskQueue() override;

  // Hands `task` to a free thread, then blocks until another thread is free, so that the
  // caller accepts a connection only when a thread can serve it at once.
  void enqueue(std::function<void()> task) override;

  // Lets the threads finish the tasks they have and joins them.
  void shutdown() override;

 private:
  void run_tasks();

  std::mutex mutex_;
  std::condition_variable task_ready_;
  std::condition_variable thread_free_;
  std::deque<std::function<void()>> tasks_;
  size_t idle_threads_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quarn::app
