// A gateway that does not read what the client writes: whatever it sends meanwhile, and whatever the
// application queues for it, the client holds a bounded amount, not one reply per ping or every frame.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>

#include "app/startup.hpp"
#include "connection/peer.hpp"
#include "gateway/connection/connection.hpp"
#include "support/call.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

namespace ulmaro::testing {
namespace {

using namespace std::chrono_literals;

// What the kernel may hold of the client's writes: its socket's send buffer grows up to the third
// figure of tcp_wmem; the peer's receive buffer is small.
std::size_t kernel_send_limit() {
  std::ifstream f("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t min = 0, def = 0, max = 0;
  f >> min >> def >> max;
  return max > 0 ? max : std::size_t(4) << 20;
}
// The client's own bound on output waiting for a write, with room for one frame past it.
constexpr std::size_t client_slack = std::size_t(1) << 20;

// Set on the listening socket, so that the window the peer advertises matches it from the start.
constexpr int peer_receive_buffer = 16 * 1024;

// Sets the promise however the test leaves, so that the peer's thread never waits forever.
struct Release {
  std::promise<void> p;
  std::shared_future<void> f = p.get_future().share();
  bool done = false;
  void operator()() {
    if (!done) p.set_value();
    done = true;
  }
  ~Release() { (*this)(); }
};

// 64 MiB of 125-byte pings into a client whose writes nobody reads: once the peer reads at last,
// what reaches it is what the kernel held plus one pong, and that one answers the latest ping.
TEST(GatewayUnreadPeer, AFloodOfPingsLeavesOnePongWaiting) {
  constexpr std::size_t flood_bytes = std::size_t(64) << 20;
  Release start_reading;
  std::string last_ping;
  std::size_t pong_bytes = 0, pongs = 0;
  std::string last_pong;
  Peer peer([&](PeerConn& c) {
    c.handshake();
    std::string batch;
    char payload[126];
    std::uint64_t n = 0;
    for (std::size_t sent = 0; sent < flood_bytes; sent += batch.size()) {
      batch.clear();
      for (int i = 0; i < 4096; ++i) {
        std::snprintf(payload, sizeof payload, "%020llu%0105d", static_cast<unsigned long long>(n++), 0);
        batch += "\x89\x7d";
        batch.append(payload, 125);
      }
      beast::error_code ec;
      net::write(c.ws.next_layer(), net::buffer(batch), ec);
      if (ec) return;
    }
    last_ping.assign(payload, 125);
    c.send("\"marker\"");
    start_reading.f.wait();
    c.ws.control_callback([&](websocket::frame_type kind, beast::string_view p) {
      if (kind != websocket::frame_type::pong) return;
      ++pongs;
      pong_bytes += p.size();
      last_pong.assign(p.data(), p.size());
    });
    while (auto m = c.read()) {
      auto j = json::parse(*m, nullptr, false);
      if (j.is_object() && j.value("type", "") == "req") {
        c.send(json{{"type", "res"}, {"id", j["id"]}, {"ok", true}}.dump());
        break;
      }
    }
  });
  peer.set_receive_buffer(peer_receive_buffer);
  PeerFixture f(peer);
  ASSERT_TRUE(f.connect(peer).ok());
  // The marker follows the last ping: once it is forwarded, every ping has been read.
  ASSERT_TRUE(f.rec->wait_count("gateway:event", 1, 120s));
  start_reading();
  auto r = gateway_rpc_wait(*f.app->client, "after.flood", json::object(), 120);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_GT(pongs, 0u);
  EXPECT_LE(pong_bytes, kernel_send_limit() + client_slack) << pongs << " pongs";
  EXPECT_EQ(last_pong, last_ping);
  EXPECT_EQ(call(*f.app, "get_connection_state").value(), "Authenticated");
}

// Frames the application queues for a peer that does not read fill the bounded queue, then are
// refused at once rather than taken into the client's output without limit or holding their sender;
// every frame taken arrives whole once the peer reads, and the queue takes frames again.
TEST(GatewayUnreadPeer, FramesForAPeerThatDoesNotReadFillTheBoundedQueueThenAreRefused) {
  constexpr int frames = 600;
  constexpr std::size_t frame_bytes = 256 * 1024;
  Release start_reading;
  std::atomic<int> received{0};
  Peer peer([&](PeerConn& c) {
    c.handshake();
    start_reading.f.wait();
    while (auto m = c.read())
      if (m->size() == frame_bytes + 2) ++received;
  });
  peer.set_receive_buffer(peer_receive_buffer);
  PeerFixture f(peer);
  ASSERT_TRUE(f.connect(peer).ok());
  const std::string text = "\"" + std::string(frame_bytes, 'x') + "\"";
  int taken = 0;
  SendStatus last = SendStatus::Ok;
  while (taken < frames && (last = send_frame(*f.app->client, text)) == SendStatus::Ok) ++taken;
  EXPECT_EQ(last, SendStatus::Full);
  const std::size_t held = kernel_send_limit() + client_slack;
  EXPECT_LE(taken, int(FrameQueue::default_capacity + held / frame_bytes + 2));
  start_reading();
  for (int i = 0; i < 600 && received < taken; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(received, taken);
  EXPECT_EQ(send_frame(*f.app->client, text), SendStatus::Ok);
}

// The page's fire-and-forget requests to a gateway that stopped reading: each is answered, the ones
// past the queue's room with the error, none holds a command thread, and other commands still answer.
TEST(GatewayUnreadPeer, RequestsForAPeerThatDoesNotReadAreAnsweredAndStarveNothing) {
  constexpr int requests = 3000;
  constexpr std::size_t request_bytes = 20 * 1024;
  Release start_reading;
  std::atomic<int> arrived{0};
  Peer peer([&](PeerConn& c) {
    c.handshake();
    start_reading.f.wait();
    while (auto m = c.read()) ++arrived;
  });
  peer.set_receive_buffer(peer_receive_buffer);
  PeerFixture f(peer);
  ASSERT_TRUE(f.connect(peer).ok());

  struct Tally {
    std::mutex mu;
    std::condition_variable cv;
    int sent = 0, full = 0, answered = 0;
    std::vector<std::string> other;
  };
  auto tally = std::make_shared<Tally>();
  const json params = {{"message", std::string(request_bytes, 'm')}};
  for (int i = 0; i < requests; ++i)
    invoke(*f.app, "gateway_rpc", {{"method", "chat.send"}, {"params", params}}, [tally](Answer a) {
      std::lock_guard lk(tally->mu);
      if (a.ok())
        ++tally->sent;
      else if (a.error() == kChannelFull)
        ++tally->full;
      else
        tally->other.push_back(a.error());
      ++tally->answered;
      tally->cv.notify_all();
    });
  {
    std::unique_lock lk(tally->mu);
    ASSERT_TRUE(tally->cv.wait_for(lk, 120s, [&] { return tally->answered == requests; }))
        << tally->answered << " of " << requests << " answered";
  }
  EXPECT_EQ(call(*f.app, "read_file_base64", {{"path", "/dev/null"}}).value(), "");
  EXPECT_TRUE(tally->other.empty()) << tally->other.front();
  EXPECT_GT(tally->full, 0);
  const std::size_t held = kernel_send_limit() + client_slack;
  EXPECT_LE(tally->sent, int(FrameQueue::default_capacity + held / request_bytes + 2));
  EXPECT_EQ(call(*f.app, "get_connection_state").value(), "Authenticated");

  // What was taken reaches the peer once it reads.
  start_reading();
  for (int i = 0; i < 600 && arrived < tally->sent; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(arrived, tally->sent);
}

}  // namespace
}  // namespace ulmaro::testing
