// The outgoing frame queue between the command threads that send and the connection task that
// writes: bounded, many senders, one asynchronous receiver. Asio 1.74 has no channel, so it is
// written here: senders wait for room only while the receiver is taking texts, never for a peer
// that has stopped reading (they run on the command pool, whose threads other commands need); the
// receiver awaits.
#pragma once

// clang-format off
#include <utility>  // Asio 1.74's awaitable.hpp uses std::exchange without including it
// clang-format on

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ulmaro {

// Full: the queue is full and its receiver is held back by a peer that does not read.
enum class SendStatus { Ok, NotConnected, Closed, Full };

class FrameQueue : public std::enable_shared_from_this<FrameQueue> {
 public:
  static constexpr std::size_t default_capacity = 256;
  explicit FrameQueue(std::size_t capacity = default_capacity) : capacity_(capacity) {}

  // Queues one text. A full queue is waited on while its receiver is taking texts (a burst the
  // writer is working through), and answers Full at once while the receiver is stalled. Closed once
  // the receiver has gone, even when there is room.
  SendStatus push(std::string text);

  // Receiver side. `attach` binds the wake-ups to the receiver's strand; `receive` must then be
  // awaited on that strand only. It yields the next text, or nothing once the queue is closed or
  // every sender is gone and what they queued has been taken.
  void attach(const boost::asio::any_io_executor& strand);
  boost::asio::awaitable<std::optional<std::string>> receive();
  // The next text when one is queued, without waiting (on the receiver's strand too).
  bool try_take(std::string& text);
  // The receiver is gone: drop what is queued and fail every sender, now and later.
  void close_receiver();
  // The receiver is waiting for the socket to take a write (true) or has been able to write again
  // (false). Senders waiting for room then give up with Full.
  void set_stalled(bool stalled);

  // A way past the queue: while it is empty and the receiver waits, a sender offers its text here
  // first (holding the queue's lock, so texts keep their order); true when it was taken. Dropped
  // when the receiver closes.
  void set_direct(std::function<bool(const std::string&)> direct);

  void senders_gone();
  // The receiver has gone: nothing sent here will be written any more.
  bool receiver_closed() {
    std::lock_guard lk(mu_);
    return receiver_closed_;
  }

 private:
  void wake_receiver_locked();

  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable room_;
  std::deque<std::string> items_;
  bool receiver_closed_ = false;
  bool no_senders_ = false;
  bool receiver_waiting_ = false;
  bool stalled_ = false;
  std::optional<boost::asio::steady_timer> wake_;
  std::function<bool(const std::string&)> direct_;
  std::atomic<int> pushing_{0};
};

// The sending end. Copies share one registration; when the last copy goes, the receiver learns
// that no more texts will come.
class FrameSender {
 public:
  explicit FrameSender(std::shared_ptr<FrameQueue> queue) : h_(std::make_shared<Handle>(std::move(queue))) {}

  SendStatus send(std::string text) const { return h_->queue->push(std::move(text)); }
  bool feeds(const FrameQueue* queue) const { return h_->queue.get() == queue; }
  // Its connection has ended: every send answers Closed.
  bool closed() const { return h_->queue->receiver_closed(); }

 private:
  struct Handle {
    std::shared_ptr<FrameQueue> queue;
    Handle(std::shared_ptr<FrameQueue> q) : queue(std::move(q)) {}
    Handle(const Handle&) = delete;
    ~Handle() {
      if (queue) queue->senders_gone();
    }
  };
  std::shared_ptr<Handle> h_;
};

}  // namespace ulmaro
