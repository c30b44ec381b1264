// An elastic pool for command tasks: a task never waits for another task to finish, so a command
// that blocks for minutes (a gateway start, a password dialog) cannot starve the others. Threads
// are made when every worker is busy and leave after a while of idleness.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace ulmaro {

class TaskPool {
 public:
  explicit TaskPool(std::size_t max_threads = 256,
                    std::chrono::milliseconds idle_exit = std::chrono::seconds(10));
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> task);
  // Blocks until the queue is empty and no task runs.
  void wait_idle();
  // True once the pool is being destroyed: a task that runs until told to stop ends then, since
  // the destructor waits for it.
  bool stopping() const;

 private:
  // Shared with the detached workers, so the last one out may outlive the pool object.
  struct State {
    mutable std::mutex mu;
    std::condition_variable work_cv, idle_cv;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0, idle = 0, running = 0;
    std::size_t max_threads;
    std::chrono::milliseconds idle_exit;
    bool stopping = false;
  };
  static void worker(std::shared_ptr<State> s);

  std::shared_ptr<State> s_;
};

}  // namespace ulmaro
