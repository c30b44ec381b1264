#include "gateway/connection/frame_queue.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ulmaro {

namespace net = boost::asio;

SendStatus FrameQueue::push(std::string text) {
  // Only a sender with no other beside it goes past the queue: many at once would wait for each
  // other's writes, where the receiver writes all their texts in one.
  struct Count {
    std::atomic<int>& n;
    int before = n.fetch_add(1, std::memory_order_relaxed);
    ~Count() { n.fetch_sub(1, std::memory_order_relaxed); }
  } count{pushing_};
  std::unique_lock lk(mu_);
  room_.wait(lk, [&] { return receiver_closed_ || stalled_ || items_.size() < capacity_; });
  if (receiver_closed_) return SendStatus::Closed;
  if (items_.size() >= capacity_) return SendStatus::Full;
  if (direct_ && receiver_waiting_ && items_.empty() && count.before == 0 &&
      pushing_.load(std::memory_order_relaxed) == 1 && direct_(text))
    return SendStatus::Ok;
  items_.push_back(std::move(text));
  wake_receiver_locked();
  return SendStatus::Ok;
}

void FrameQueue::attach(const net::any_io_executor& strand) {
  std::lock_guard lk(mu_);
  wake_.emplace(strand);
}

// The receiver parks on a timer that never expires; a wake-up cancels it. The cancel is posted to
// the receiver's strand, so it runs only after the receiver has started its wait.
void FrameQueue::wake_receiver_locked() {
  if (!receiver_waiting_ || !wake_) return;
  receiver_waiting_ = false;
  net::post(wake_->get_executor(), [self = shared_from_this()] { self->wake_->cancel(); });
}

net::awaitable<std::optional<std::string>> FrameQueue::receive() {
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (receiver_closed_) co_return std::nullopt;
      if (!items_.empty()) {
        std::string text = std::move(items_.front());
        items_.pop_front();
        room_.notify_one();
        co_return text;
      }
      if (no_senders_) co_return std::nullopt;
      receiver_waiting_ = true;
    }
    boost::system::error_code ec;
    wake_->expires_at(net::steady_timer::time_point::max());
    co_await wake_->async_wait(net::redirect_error(net::use_awaitable, ec));
  }
}

bool FrameQueue::try_take(std::string& text) {
  std::lock_guard lk(mu_);
  if (receiver_closed_ || items_.empty()) return false;
  text = std::move(items_.front());
  items_.pop_front();
  room_.notify_one();
  return true;
}

void FrameQueue::set_direct(std::function<bool(const std::string&)> direct) {
  std::lock_guard lk(mu_);
  if (!receiver_closed_) direct_ = std::move(direct);
}

void FrameQueue::close_receiver() {
  std::function<bool(const std::string&)> direct;
  std::lock_guard lk(mu_);
  receiver_closed_ = true;
  direct.swap(direct_);  // let go of after the lock
  items_.clear();
  room_.notify_all();
  wake_receiver_locked();
}

void FrameQueue::set_stalled(bool stalled) {
  std::lock_guard lk(mu_);
  stalled_ = stalled;
  if (stalled) room_.notify_all();
}

void FrameQueue::senders_gone() {
  std::lock_guard lk(mu_);
  no_senders_ = true;
  wake_receiver_locked();
}

}  // namespace ulmaro
