// The handshake's ten-second waits, against a peer that says nothing.
#include <gtest/gtest.h>

#include <future>

#include "app/command_table.hpp"
#include "app/startup.hpp"
#include "connection/peer.hpp"
#include "gateway/connection/gateway_client.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

namespace ulmaro::testing {
namespace {

std::pair<Answer, std::vector<json>> connect_to(const Peer& peer) {
  TempHome home;
  auto app = make_app();
  auto rec = std::make_shared<Recorder>();
  rec->wire(*app);
  app->client->seams.start_gateway = [](const EventSink&) {};
  app->client->seams.probe_port = peer.port();
  std::promise<Answer> p;
  invoke(*app, "connect_gateway", {{"url", peer.url()}, {"startup_wait_secs", 0}},
         [&](Answer a) { p.set_value(std::move(a)); });
  Answer a = p.get_future().get();
  return {std::move(a), rec->named("gateway:error")};
}

TEST(HandshakeTimeout, SilentAfterUpgrade) {
  Peer peer([](PeerConn& c) { c.read(); });
  auto [a, errors] = connect_to(peer);
  EXPECT_EQ(a.error(), "Challenge timeout");
  EXPECT_EQ(errors, std::vector<json>{"Challenge timeout"});
}

TEST(HandshakeTimeout, SilentAfterTheConnectRequest) {
  Peer peer([](PeerConn& c) {
    c.send("{}");
    c.read();
    c.read();
  });
  auto [a, errors] = connect_to(peer);
  EXPECT_EQ(a.error(), "Hello timeout");
  EXPECT_EQ(errors, std::vector<json>{"Hello timeout"});
}

}  // namespace
}  // namespace ulmaro::testing
