// The outgoing queue: order, room, the end of its senders and the end of its receiver.
#include "gateway/connection/frame_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace ulmaro {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

// Receiving loops live until the process ends: a queue's wake-up timer belongs to its receiver's
// loop, and the tests' queues outlive their receivers.
net::io_context& new_loop() {
  static std::vector<std::unique_ptr<net::io_context>> loops;
  return *loops.emplace_back(std::make_unique<net::io_context>());
}

// Runs a receiving coroutine on a strand of a private io_context on its own thread.
struct Receiver {
  net::io_context& io = new_loop();
  net::strand<net::io_context::executor_type> strand = net::make_strand(io);
  std::thread thread;
  std::future<std::vector<std::string>> got;

  explicit Receiver(std::shared_ptr<FrameQueue> q, std::size_t take = SIZE_MAX) {
    q->attach(strand);
    got = net::co_spawn(
        strand,
        [q, take]() -> net::awaitable<std::vector<std::string>> {
          std::vector<std::string> out;
          while (out.size() < take) {
            auto t = co_await q->receive();
            if (!t) break;
            out.push_back(std::move(*t));
          }
          co_return out;
        },
        net::use_future);
    thread = std::thread([this] { io.run(); });
  }
  ~Receiver() { thread.join(); }
};

TEST(FrameQueue, SendersGoneEndsTheReceiverAfterWhatWasQueued) {
  auto q = std::make_shared<FrameQueue>(4);
  std::optional<FrameSender> sender(FrameSender{q});
  Receiver r(q);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([s = *sender, t] {
      for (int i = 0; i < 200; ++i)
        ASSERT_EQ(s.send(std::to_string(t) + ":" + std::to_string(i)), SendStatus::Ok);
    });
  for (auto& t : threads) t.join();
  sender.reset();  // the last copy
  auto got = r.got.get();
  ASSERT_EQ(got.size(), 800u);
  // Each sender's texts keep their order.
  std::vector<int> next(4, 0);
  for (auto& s : got) {
    int t = s[0] - '0';
    EXPECT_EQ(s.substr(2), std::to_string(next[t]++));
  }
}

TEST(FrameQueue, ClosingTheReceiverFailsParkedAndLaterSenders) {
  auto q = std::make_shared<FrameQueue>(2);
  FrameSender s(q);
  ASSERT_EQ(s.send("a"), SendStatus::Ok);
  ASSERT_EQ(s.send("b"), SendStatus::Ok);
  auto parked = std::async(std::launch::async, [s] { return s.send("c"); });
  EXPECT_EQ(parked.wait_for(50ms), std::future_status::timeout);
  q->close_receiver();
  EXPECT_EQ(parked.get(), SendStatus::Closed);
  EXPECT_EQ(s.send("d"), SendStatus::Closed);
}

TEST(FrameQueue, AFullQueueResumesWhenTheReceiverTakes) {
  auto q = std::make_shared<FrameQueue>(1);
  FrameSender s(q);
  ASSERT_EQ(s.send("a"), SendStatus::Ok);
  auto parked = std::async(std::launch::async, [s] { return s.send("b"); });
  Receiver r(q, 2);
  EXPECT_EQ(parked.get(), SendStatus::Ok);
  EXPECT_EQ(r.got.get(), (std::vector<std::string>{"a", "b"}));
}

// A receiver held back by a peer that does not read: a full queue answers at once, senders that were
// waiting give up, and once it writes again the queue takes texts as before.
TEST(FrameQueue, AFullQueueWithAStalledReceiverRefusesAtOnce) {
  auto q = std::make_shared<FrameQueue>(1);
  FrameSender s(q);
  ASSERT_EQ(s.send("a"), SendStatus::Ok);
  auto parked = std::async(std::launch::async, [s] { return s.send("b"); });
  EXPECT_EQ(parked.wait_for(50ms), std::future_status::timeout);
  q->set_stalled(true);
  EXPECT_EQ(parked.get(), SendStatus::Full);
  EXPECT_EQ(s.send("c"), SendStatus::Full);
  q->set_stalled(false);
  Receiver r(q, 2);
  EXPECT_EQ(s.send("d"), SendStatus::Ok);
  EXPECT_EQ(r.got.get(), (std::vector<std::string>{"a", "d"}));
}

}  // namespace
}  // namespace ulmaro
