// What the window hands to its page, in the order native code produced it: answers to the page's
// calls one by one, events gathered into batches (one script call for many events). Bounded without
// losing anything: a producer of many events asks for room first and, past the high-water mark,
// waits until the page has caught up to the low-water mark. No GTK here; the shell drives it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ulmaro {

class PageQueue {
 public:
  struct Limits {
    std::size_t batch_events = 1000;     // events per script call, at most
    std::size_t batch_bytes = 1u << 20;  // payload bytes per script call, at most (one event may exceed)
    std::size_t high_water = 8u << 20;   // queued event bytes past which producers wait
    std::size_t low_water = 2u << 20;    // ... until the backlog is down to this
    std::size_t batches_in_flight = 2;   // script calls the page has not finished yet
  };
  PageQueue() = default;
  explicit PageQueue(Limits limits) : limits_(limits) {}

  // Any thread. `payload` is JSON text. True when the caller must schedule a drain (none pending).
  bool push_event(std::string_view name, std::string payload);
  bool push_reply(std::function<void()> deliver);

  // Any thread: true when there is room now; otherwise false, and `resume` is called once (on the
  // draining thread) when the backlog is down to the low-water mark.
  bool room(std::function<void()> resume);

  // The draining thread: the next thing to hand to the page. A batch is JSON text, a flat array
  // [name, payload, name, payload, ...] with each payload as it was pushed. None when the queue is
  // empty (a later push schedules a drain again) or when batches_in_flight script calls are still
  // running (batch_done() lets the next one go; drain again after it). An answer waiting behind
  // events lets those events go at once, past that bound: script calls and answers reach the page
  // in the order they are handed over, so it still sees the events first, and the answer waits for
  // nothing else (pushing it asks for a drain again).
  struct Step {
    enum Kind { None, Reply, Batch } kind = None;
    std::function<void()> reply;
    std::string batch;
    std::size_t events = 0;
  };
  Step next();
  void batch_done();

  std::size_t queued_bytes() const;

 private:
  struct Item {
    std::function<void()> reply;  // set: an answer
    std::string name, payload;
  };
  bool push(Item item, std::size_t bytes);

  const Limits limits_;
  mutable std::mutex mu_;
  std::deque<Item> items_;
  std::size_t bytes_ = 0;
  std::size_t in_flight_ = 0;
  std::size_t replies_ = 0;  // answers among items_
  bool scheduled_ = false;
  bool held_ = false;  // the last drain stopped at the in-flight bound
  std::vector<std::function<void()>> waiting_;
};

}  // namespace ulmaro
