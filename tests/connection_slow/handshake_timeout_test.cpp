// The handshake's ten-second waits, against a peer that says nothing.
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "connection/peer.hpp"
#include "gateway/connection/gateway_client.hpp"
#include "support/environment.hpp"

namespace ulmaro::testing {
namespace {

// Connects a fresh fixture to the peer and returns its answer with the gateway:error payloads,
// read before the fixture goes out of scope.
std::pair<Answer, std::vector<json>> connect_to(const Peer& peer) {
  PeerFixture f(peer);
  Answer a = f.connect(peer);
  return {std::move(a), f.rec->named("gateway:error")};
}

TEST(HandshakeTimeout, SilentAfterUpgrade) {
  // No challenge is ever sent; the read only holds the upgraded connection open.
  Peer peer([](PeerConn& c) { c.read(); });
  auto [a, errors] = connect_to(peer);
  EXPECT_EQ(a.error(), "Challenge timeout");
  EXPECT_EQ(errors, std::vector<json>{"Challenge timeout"});
}

TEST(HandshakeTimeout, SilentAfterTheConnectRequest) {
  Peer peer([](PeerConn& c) {
    c.send("{}");
    // The connect request is read and left unanswered; the second read keeps the connection open.
    c.read();
    c.read();
  });
  auto [a, errors] = connect_to(peer);
  EXPECT_EQ(a.error(), "Hello timeout");
  EXPECT_EQ(errors, std::vector<json>{"Hello timeout"});
}

}  // namespace
}  // namespace ulmaro::testing
