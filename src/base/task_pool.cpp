/*
 * A thread pool that grows on demand. post queues a task and either wakes an idle worker or starts
 * a detached one. Workers run tasks outside the lock and leave after idle_exit with no work. The
 * destructor waits until every worker has left. All counters live in one shared State guarded by a
 * single mutex.
 */
#include "base/task_pool.hpp"

#include <thread>

namespace ulmaro {

TaskPool::TaskPool(std::size_t max_threads, std::chrono::milliseconds idle_exit)
    : s_(std::make_shared<State>()) {
  s_->max_threads = max_threads;
  s_->idle_exit = idle_exit;
}

TaskPool::~TaskPool() {
  std::unique_lock lk(s_->mu);
  s_->stopping = true;
  s_->work_cv.notify_all();
  // Workers drain the queue before they leave, since they break out only when it is empty.
  s_->idle_cv.wait(lk, [&] { return s_->threads == 0; });
}

void TaskPool::post(std::function<void()> task) {
  std::lock_guard lk(s_->mu);
  s_->queue.push_back(std::move(task));
  // If the sleeping workers can cover every queued task, one is woken. Otherwise a new thread
  // starts while under max_threads; past that limit the task waits in the queue.
  if (s_->idle >= s_->queue.size()) {
    s_->work_cv.notify_one();
  } else if (s_->threads < s_->max_threads) {
    ++s_->threads;
    std::thread(worker, s_).detach();
  }
}

void TaskPool::wait_idle() {
  std::unique_lock lk(s_->mu);
  s_->idle_cv.wait(lk, [&] { return s_->queue.empty() && s_->running == 0; });
}

bool TaskPool::stopping() const {
  std::lock_guard lk(s_->mu);
  return s_->stopping;
}

void TaskPool::worker(std::shared_ptr<State> s) {
  std::unique_lock lk(s->mu);
  for (;;) {
    if (s->queue.empty()) {
      if (s->stopping) break;
      ++s->idle;
      bool woke = s->work_cv.wait_for(lk, s->idle_exit, [&] { return !s->queue.empty() || s->stopping; });
      --s->idle;
      // A timeout with nothing queued ends this thread; a later post starts another one.
      if (!woke) break;
      continue;
    }
    auto task = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->running;
    lk.unlock();
    task();
    // Destroying the callable here frees its captures before the lock is taken again.
    task = nullptr;
    lk.lock();
    --s->running;
    if (s->queue.empty() && s->running == 0) s->idle_cv.notify_all();
  }
  // After this decrement the destructor may return, but this worker's shared_ptr keeps State alive
  // for the final notify.
  --s->threads;
  s->idle_cv.notify_all();
}

}  // namespace ulmaro
