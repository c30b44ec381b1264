// Waits of a test on what other threads do, each with a deadline: a test whose awaited state never comes
// fails, it never hangs.
#pragma once

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace ulmaro::testing {

// Looks at `done` until it holds or the limit passes; whether it held.
template <class Done>
bool wait_until(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Whether the future's value came within the limit.
template <class Future>
bool ready_within(const Future& f, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return f.wait_for(limit) == std::future_status::ready;
}

// Runs `f` when it leaves scope. Declared after what waits (a stand-in's thread, an async call), it ends
// that wait before the waiter is joined, however the test leaves (a failed assertion returns at once).
template <class F>
class OnExit {
 public:
  explicit OnExit(F f) : f_(std::move(f)) {}
  ~OnExit() { f_(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  F f_;
};

// A gate a stand-in's thread waits at until the test opens it; opening it again does nothing, so an
// OnExit may open it whether or not the test got that far.
class Gate {
 public:
  void open() {
    std::call_once(once_, [this] { p_.set_value(); });
  }
  void wait() const { f_.wait(); }

 private:
  std::promise<void> p_;
  std::shared_future<void> f_ = p_.get_future().share();
  std::once_flag once_;
};

}  // namespace ulmaro::testing
