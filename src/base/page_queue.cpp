/*
 * Keeps answers and events in one deque in push order, plus the byte count of queued events and
 * the number of batches the page has not finished. push reports whether a drain must be scheduled,
 * and next() runs on the draining thread until it returns None, handing out answers singly and
 * events as batches. room() parks producers, whose callbacks next() runs once the backlog falls to
 * the low-water mark.
 */
#include "base/page_queue.hpp"

#include <utility>

namespace ulmaro {

namespace {

// Event names are ours ("gateway:event"); anything that would need escaping is escaped anyway.
void append_name(std::string& out, std::string_view name) {
  out += '"';
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
}

}  // namespace

bool PageQueue::push(Item item, std::size_t bytes) {
  std::lock_guard lk(mu_);
  bool reply = bool(item.reply);
  items_.push_back(std::move(item));
  bytes_ += bytes;
  if (reply) {
    ++replies_;
    // A drain that stopped at the in-flight bound runs again: the answer need not wait for it.
    if (std::exchange(held_, false)) return true;
  }
  // Only the push that finds no drain pending gets true; scheduled_ stays set until next() finds
  // the queue empty.
  return !std::exchange(scheduled_, true);
}

bool PageQueue::push_event(std::string_view name, std::string payload) {
  std::size_t bytes = payload.size() + name.size();
  return push(Item{nullptr, std::string(name), std::move(payload)}, bytes);
}

bool PageQueue::push_reply(std::function<void()> deliver) {
  return push(Item{std::move(deliver), {}, {}}, 0);
}

bool PageQueue::room(std::function<void()> resume) {
  std::lock_guard lk(mu_);
  if (bytes_ < limits_.high_water) return true;
  waiting_.push_back(std::move(resume));
  return false;
}

PageQueue::Step PageQueue::next() {
  Step step;
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lk(mu_);
    held_ = false;
    if (items_.empty()) {
      scheduled_ = false;
      return step;
    }
    if (items_.front().reply) {
      step.kind = Step::Reply;
      step.reply = std::move(items_.front().reply);
      items_.pop_front();
      --replies_;
      return step;
    }
    // A queued answer lifts the bound so the events ahead of it go out now; a held drain leaves
    // scheduled_ true, which is why push checks held_.
    if (in_flight_ >= limits_.batches_in_flight && replies_ == 0) {
      held_ = true;  // batch_done() drains on, or an answer does
      return step;
    }
    step.kind = Step::Batch;
    std::size_t taken = 0;
    step.batch.push_back('[');
    while (!items_.empty() && !items_.front().reply && step.events < limits_.batch_events &&
           (step.events == 0 || taken + items_.front().payload.size() <= limits_.batch_bytes)) {
      Item& e = items_.front();
      if (step.events) step.batch += ',';
      append_name(step.batch, e.name);
      step.batch += ',';
      step.batch += e.payload;
      taken += e.payload.size();
      bytes_ -= e.payload.size() + e.name.size();
      ++step.events;
      items_.pop_front();
    }
    step.batch += ']';
    ++in_flight_;
    if (bytes_ <= limits_.low_water) wake.swap(waiting_);
  }
  // Resume callbacks run after the lock is released, so they may push or ask for room again
  // without deadlocking.
  for (auto& w : wake) w();
  return step;
}

void PageQueue::batch_done() {
  std::lock_guard lk(mu_);
  if (in_flight_) --in_flight_;
}

std::size_t PageQueue::queued_bytes() const {
  std::lock_guard lk(mu_);
  return bytes_;
}

}  // namespace ulmaro
