// The gateway client's WebSocket framing after the handshake, against raw bytes from the peer: what
// each kind of frame does to the connection, what the client answers, and frames that straddle or
// share reads (the upgrade's response included).
#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <future>

#include "app/command_table.hpp"
#include "app/startup.hpp"
#include "connection/peer.hpp"
#include "gateway/connection/connection.hpp"
#include "support/call.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

namespace ulmaro::testing {
namespace {

using namespace std::chrono_literals;
namespace http = beast::http;

// One frame as the gateway would write it: `head` is the first byte (FIN, reserved bits, opcode).
std::string frame(std::uint8_t head, std::string_view payload, bool masked = false) {
  std::string f(1, char(head));
  std::uint8_t mask_bit = masked ? 0x80 : 0;
  if (payload.size() < 126) {
    f += char(mask_bit | payload.size());
  } else if (payload.size() < 65536) {
    f += char(mask_bit | 126);
    f += char(payload.size() >> 8);
    f += char(payload.size() & 0xff);
  } else {
    f += char(mask_bit | 127);
    for (int i = 7; i >= 0; --i) f += char((std::uint64_t(payload.size()) >> (8 * i)) & 0xff);
  }
  std::string body(payload);
  if (masked) {
    const char key[4] = {1, 2, 3, 4};
    f.append(key, 4);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = char(body[i] ^ key[i % 4]);
  }
  return f + body;
}
std::string text(std::string_view p) { return frame(0x81, p); }

// The start of a text frame that announces `n` bytes: its header and a few of them.
std::string announce_text(std::uint64_t n) {
  std::string f = "\x81\x7f";
  for (int i = 7; i >= 0; --i) f += char((n >> (8 * i)) & 0xff);
  return f + "\"xxxx";
}

void raw(PeerConn& c, const std::string& bytes) {
  beast::error_code ec;
  net::write(c.ws.next_layer(), net::buffer(bytes), ec);
}

enum class Outcome { GoesOn, Disconnected, Error };

TEST(GatewayFraming, EachKindOfFrameEndsContinuesOrIsAnswered) {
  const std::string big(70000, 'x');
  const std::string split = text(R"({"split":true})"), long_text = text("\"" + big + "\"");
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // each written on its own, a pause between them
    std::vector<json> events;         // the "gateway:event" payloads before the end (or the marker)
    Outcome outcome;
    int close_code = 0;     // what the client's own close says (0: not checked)
    std::string pong = {};  // the payload of the pong the client must send
  };
  std::vector<Case> cases = {
      {"fragmented text",
       {frame(0x01, "{\"a\":"), frame(0x00, "[1,"), frame(0x80, "2]}")},
       {json::parse(R"({"a":[1,2]})")},
       Outcome::GoesOn},
      {"ping between fragments",
       {frame(0x01, "[1,") + frame(0x89, "pp") + frame(0x80, "2]")},
       {json::array({1, 2})},
       Outcome::GoesOn,
       0,
       "pp"},
      {"binary is ignored", {frame(0x82, "{\"b\":1}")}, {}, Outcome::GoesOn},
      {"a frame split across two reads",
       {split.substr(0, 5), split.substr(5)},
       {json::parse(R"({"split":true})")},
       Outcome::GoesOn},
      {"a long frame split in its header",
       {long_text.substr(0, 3), long_text.substr(3)},
       {json(big)},
       Outcome::GoesOn},
      {"close with a reason",
       {frame(0x88, std::string("\x03\xe8", 2) + "bye")},
       {},
       Outcome::Disconnected,
       1000},
      {"close without a reason", {frame(0x88, "")}, {}, Outcome::Disconnected},
      {"frames before a close in one read",
       {text("1") + text("2") + frame(0x88, "") + text("3")},
       {json(1), json(2)},
       Outcome::Disconnected},
      {"masked frame from the gateway", {frame(0x81, "{}", true)}, {}, Outcome::Error, 1002},
      {"reserved bit", {frame(0xC1, "{}")}, {}, Outcome::Error, 1002},
      {"unknown opcode", {frame(0x83, "{}")}, {}, Outcome::Error, 1002},
      {"fragmented ping", {frame(0x09, "p")}, {}, Outcome::Error},
      {"continuation without a start", {frame(0x80, "1")}, {}, Outcome::Error, 1002},
      {"new message inside a fragmented one",
       {frame(0x01, "[") + frame(0x81, "1")},
       {},
       Outcome::Error,
       1002},
      {"invalid UTF-8 in text", {text("[1]") + text("\"\xff\"")}, {json::array({1})}, Outcome::Error, 1007},
      {"UTF-8 cut between fragments is fine",
       {frame(0x01, "\"\xe4\xb8"), frame(0x80, "\xad\"")},
       {json("\xe4\xb8\xad")},
       Outcome::GoesOn},
      // A text message is checked once whole, whichever way its bytes came.
      {"invalid UTF-8 in a middle fragment",
       {frame(0x01, "\"a"), frame(0x00, "\xff"), frame(0x80, "b\"")},
       {},
       Outcome::Error,
       1007},
      {"UTF-8 sequence left unfinished at the end",
       {frame(0x01, "\"\xe4"), frame(0x80, "\xb8")},
       {},
       Outcome::Error,
       1007},
      {"overlong encoding", {text("\"\xc0\xaf\"")}, {}, Outcome::Error, 1007},
      {"encoded surrogate", {text("\"\xed\xa0\x80\"")}, {}, Outcome::Error, 1007},
      {"invalid UTF-8 in a frame split across reads",
       {long_text.substr(0, 40000), "\xff" + long_text.substr(40001)},
       {},
       Outcome::Error,
       1007},
      {"binary that is not UTF-8 is ignored", {frame(0x82, "\xff\xfe")}, {}, Outcome::GoesOn},
      {"close reason not UTF-8",
       {frame(0x88, std::string("\x03\xe8", 2) + "\xff")},
       {},
       Outcome::Error,
       1007},
      // A restarting gateway closes with 1012 "service restart", registered after RFC 6455.
      {"close of a restarting gateway",
       {frame(0x88, std::string("\x03\xf4", 2) + "service restart")},
       {},
       Outcome::Disconnected,
       1012},
      {"close with a reserved code", {frame(0x88, std::string("\x03\xed", 2))}, {}, Outcome::Error, 1002},
      {"close with the code reserved for a failed TLS handshake",
       {frame(0x88, std::string("\x03\xf7", 2))},
       {},
       Outcome::Error,
       1002},
      {"close of one byte", {frame(0x88, std::string("\x03", 1))}, {}, Outcome::Error, 1002},
      {"message over 64 MiB", {announce_text((64ull << 20) + 1)}, {}, Outcome::Error, 1009},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::vector<std::string> pongs;
    std::promise<int> client_close;  // the code of the close the client sent
    Peer peer([&](PeerConn& pc) {
      pc.handshake();
      pc.ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
        std::lock_guard lk(mu);
        if (kind == websocket::frame_type::pong) pongs.emplace_back(payload);
      });
      for (const auto& w : c.writes) {
        raw(pc, w);
        std::this_thread::sleep_for(30ms);
      }
      if (c.outcome == Outcome::GoesOn) pc.send("\"marker\"");
      // Requests are answered; a pong sent before a request is seen before it.
      while (auto m = pc.read()) {
        auto j = json::parse(*m, nullptr, false);
        if (j.is_object() && j.value("type", "") == "req")
          pc.send(json{{"type", "res"}, {"id", j["id"]}, {"ok", true}}.dump());
      }
      client_close.set_value(int(pc.ws.reason().code));
    });
    PeerFixture f(peer);
    ASSERT_TRUE(f.connect(peer).ok());
    std::vector<json> want = c.events;
    if (c.outcome == Outcome::GoesOn) {
      want.push_back("marker");
      ASSERT_TRUE(f.rec->wait_count("gateway:event", want.size()));
      EXPECT_EQ(f.rec->named("gateway:event"), want);
      EXPECT_EQ(f.state(), "Authenticated");
      EXPECT_TRUE(gateway_rpc_wait(*f.app->client, "still.there", json::object(), 10).ok());
      std::lock_guard lk(mu);
      EXPECT_EQ(pongs, c.pong.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.pong});
      continue;
    }
    auto code = client_close.get_future();
    ASSERT_EQ(code.wait_for(20s), std::future_status::ready);
    const char* end_event = c.outcome == Outcome::Disconnected ? "gateway:disconnected" : "gateway:error";
    ASSERT_TRUE(f.rec->wait_count(end_event, 1));
    EXPECT_EQ(f.rec->named("gateway:event"), want);
    EXPECT_EQ(f.state(), c.outcome == Outcome::Disconnected ? "Disconnected" : "Error");
    if (c.close_code) {
      EXPECT_EQ(code.get(), c.close_code);
    }
  }
}

// Frames that come in the same segment as the upgrade's response and as the hello are not lost, and
// reach the page only after "gateway:connected"; a burst of many frames in one read keeps its order.
TEST(GatewayFraming, BytesSharingAReadWithTheUpgradeOrTheHelloAreKept) {
  Peer peer([](PeerConn&) {},
            [](tcp::socket& s) {
              beast::flat_buffer buf;
              http::request<http::empty_body> req;
              beast::error_code ec;
              http::read(s, buf, req, ec);
              if (ec) return;  // the port probe
              websocket::detail::sec_ws_accept_type accept;
              websocket::detail::make_sec_ws_accept(accept, req[http::field::sec_websocket_key]);
              std::string out =
                  "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                  std::string(accept.data(), accept.size()) + "\r\n\r\n" +
                  text(R"({"event":"connect.challenge","type":"event"})");
              net::write(s, net::buffer(out), ec);
              // The connect request (masked, small): read it whole, then answer with the hello and a burst.
              char head[2];
              net::read(s, net::buffer(head), ec);
              std::size_t len = std::uint8_t(head[1]) & 0x7f;
              if (len == 126) {
                unsigned char ext[2];
                net::read(s, net::buffer(ext), ec);
                len = std::size_t(ext[0]) << 8 | ext[1];
              }
              std::string rest(len + 4, '\0');
              net::read(s, net::buffer(rest), ec);
              std::string burst = text(R"({"type":"res","ok":true})");
              for (int i = 0; i < 2000; ++i) burst += text(std::to_string(i));
              net::write(s, net::buffer(burst), ec);
              char sink[256];
              while (s.read_some(net::buffer(sink), ec) > 0) {
              }
            });
  PeerFixture f(peer);
  ASSERT_TRUE(f.connect(peer).ok());
  ASSERT_TRUE(f.rec->wait_count("gateway:event", 2000));
  std::lock_guard lk(f.rec->mu);
  ASSERT_EQ(f.rec->events.size(), 2001u);
  EXPECT_EQ(f.rec->events[0].first, "gateway:connected");
  for (int i = 0; i < 2000; ++i) EXPECT_EQ(f.rec->events[std::size_t(i) + 1].second, json(i));
}

}  // namespace
}  // namespace ulmaro::testing
