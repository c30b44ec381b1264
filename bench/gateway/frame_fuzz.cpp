// frame-fuzz [FRAMES] [SEED]: the gateway client's frame reader against a loopback peer that sends
// frames in the real gateway's shapes (hello, chat/agent/session.message/health/presence/tick events,
// responses with error details), most of them damaged: bytes changed, cut, repeated or removed,
// lone surrogate escapes, numbers past 64 bits, deep nesting, other scripts. After every batch the
// client asks a request of its own and must get its answer within 10 s, behind the batch: a hang
// otherwise. Prints the frames sent, forwarded to the page, readable by the general reader, the hangs,
// and the peak resident memory. A crash ends the program (run it in the sanitizer build as well).
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.hpp"
#include "base/json_reader.hpp"
#include "base/text.hpp"
#include "gateway/connection/connection.hpp"

using namespace ulmaro;
using nlohmann::json;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// Frames the peer sends between two liveness requests. The peer and main both count batches by
// this number, so main's requests match the peer's reads; for example, a total of 2500 gives three
// of each.
constexpr int batch = 1000;

// Peak resident size, not current size, from getrusage; on Linux ru_maxrss is in KiB. It can only
// grow, so the gap between the two readings is what the run added.
long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Frames as the real gateway writes them (its field names and nesting), with varying content.
std::string shaped_frame(std::mt19937& rng) {
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  static const char* texts[] = {"好的，我来看看。",
                                "Done.",
                                "⚠️ Agent couldn't generate a response.",
                                "",
                                "line\nbreak \"quoted\" \\ slash",
                                "😀 emoji"};
  // One of six texts. The empty one, and the one with a newline, quotes and a backslash, test
  // escaping once the frame is dumped.
  const std::string text = texts[pick(6)];
  const std::string key = "agent:bot" + std::to_string(pick(9)) + ":main";
  // Eight shapes: the seven cases below, plus hello-ok as the default.
  switch (pick(8)) {
    case 0:
      return json{{"type", "event"},
                  {"event", "chat"},
                  {"seq", pick(100000)},
                  {"payload",
                   {{"runId", "r" + std::to_string(pick(1000))},
                    {"sessionKey", key},
                    {"state", std::vector<std::string>{"delta", "final", "aborted", "error"}[pick(4)]},
                    {"deltaText", text},
                    {"message", {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", text}}}}}}}}}
          .dump();
    case 1:
      return json{
          {"type", "event"},
          {"event", "agent"},
          {"seq", pick(100000)},
          {"payload",
           {{"stream", std::vector<std::string>{"lifecycle", "run_status", "assistant", "usage"}[pick(4)]},
            {"data", {{"phase", "error"}, {"tokens", pick(5000)}, {"text", text}}}}}}
          .dump();
    case 2: {
      // A session snapshot of 0 to 39 messages, alternating user and assistant, so frame sizes
      // vary widely.
      json snapshot = json::array();
      for (int i = 0, n = pick(40); i < n; ++i)
        snapshot.push_back(
            {{"role", i % 2 ? "assistant" : "user"}, {"content", text}, {"ts", 1797120000000 + i}});
      return json{{"type", "event"},
                  {"event", "session.message"},
                  {"seq", pick(100000)},
                  {"payload",
                   {{"sessionKey", key},
                    {"messageId", "m" + std::to_string(pick(100000))},
                    {"messageSeq", pick(1000)},
                    {"message", {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", text}}}}}},
                    {"session", {{"messages", snapshot}}}}}}
          .dump();
    }
    case 3:
      // uptimeMs takes a raw generator value of up to 32 bits.
      return json{{"type", "event"}, {"event", "health"}, {"payload", {{"ok", true}, {"uptimeMs", rng()}}}}
          .dump();
    case 4:
      return json{{"type", "event"},
                  {"event", "presence"},
                  {"stateVersion", pick(50)},
                  {"payload", {{"clients", json::array({{{"id", "gateway-client"}, {"mode", "backend"}}})}}}}
          .dump();
    case 5:
      return json{{"type", "event"}, {"event", "tick"}, {"payload", {{"ts", 1797120000000 + pick(1000)}}}}
          .dump();
    case 6:
      // A failed response in the gateway's error form, with a nested details object that carries
      // its own code.
      return json{{"type", "res"},
                  {"id", "00000000-0000-4000-8000-" + std::to_string(100000000000 + pick(1000))},
                  {"ok", false},
                  {"error",
                   {{"code", "INVALID_REQUEST"},
                    {"message", "unknown channel: wecom"},
                    {"details", {{"code", "SESSION_MUTATION_TARGET_REQUIRED"}, {"method", "chat.send"}}}}}}
          .dump();
    default: {
      json methods = json::array();
      // 466 method names make this the largest shape, a hello-ok several kilobytes long.
      for (int i = 0; i < 466; ++i) methods.push_back("method." + std::to_string(i));
      return json{{"type", "res"},
                  {"id", "x"},
                  {"ok", true},
                  {"payload",
                   {{"type", "hello-ok"},
                    {"protocol", 4},
                    {"features", {{"methods", methods}}},
                    {"policy", {{"tickIntervalMs", 30000}, {"maxPayload", 26214400}}}}}}
          .dump();
    }
  }
}

// Damage that keeps the text UTF-8 (a text frame that is not ends the connection by design).
std::string damaged(std::string f, std::mt19937& rng) {
  // A byte index in [0, size), or 0 on an empty string so inserts still have a place to go.
  auto at = [&] { return f.empty() ? 0 : std::size_t(rng() % f.size()); };
  // The sizeof - 1 below leaves out the terminating NUL.
  static const char structural[] = "{}[]\",:\\0123456789eE.-+tfnu ";
  // Ten kinds of damage with equal odds. Case 0, and cases 6 and 9 when their anchor text is
  // missing, leave the frame unchanged.
  switch (rng() % 10) {
    case 0:
      break;  // left whole
    case 1:
      for (int i = 0, n = 1 + int(rng() % 4); i < n && !f.empty(); ++i) {
        std::size_t p = at();
        // Only ASCII bytes are changed, so this case never breaks a multi-byte character.
        if (static_cast<unsigned char>(f[p]) < 0x80) f[p] = structural[rng() % (sizeof structural - 1)];
      }
      break;
    case 2:
      // The cut can fall inside a multi-byte character.
      f.resize(at());
      break;
    case 3:
      // 8 is the length of "text":" so the escape goes first inside the string value: either a
      // lone high half, or a low half followed by a high one.
      if (auto p = f.find("\"text\":\""); p != std::string::npos)
        f.insert(p + 8, rng() % 2 ? "\\ud83d" : "cut \\udc00\\ud83d");
      else
        f.insert(0, "\"\\ud800\"");
      break;
    case 4: {
      // Repeats a span of up to 63 bytes right after itself; near the end of the frame the span is
      // shorter.
      std::size_t p = at(), n = std::min<std::size_t>(f.size() - p, rng() % 64);
      f.insert(p, f.substr(p, n));
      break;
    }
    case 5: {
      // One time in four the frame is wrapped in 2000 levels of arrays; otherwise in 1 to 120.
      int depth = rng() % 4 == 0 ? 2000 : int(1 + rng() % 120);
      f = std::string(depth, '[') + f + std::string(depth, ']');
      break;
    }
    case 6:
      // 6 is the length of "seq": so the insert lands before the number. For example, seq 42
      // becomes the 30-digit number followed by 42, or 1e400,"x":42.
      if (auto p = f.find("\"seq\":"); p != std::string::npos)
        f.insert(p + 6, rng() % 2 ? "123456789012345678901234567890" : "1e400,\"x\":");
      break;
    case 7:
      // Inserted at a byte position, so it can land inside another character.
      f.insert(at(), rng() % 2 ? "中文" : "\xF0\x9F\x98\x80");
      break;
    case 8:
      // Removes one to three bytes; std::string::erase stops at the end of the string.
      if (!f.empty()) f.erase(at(), 1 + rng() % 3);
      break;
    default:
      // Puts a second type key, with a null id, before the frame's own, so the object has the key
      // twice.
      if (auto p = f.find("\"type\""); p != std::string::npos) f.insert(p, "\"type\":\"res\",\"id\":null,");
      break;
  }
  // Cutting or erasing inside a character leaves bytes that are not UTF-8: the caller sends no such frame.
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 20000;
  const unsigned seed = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : 1;

  net::io_context io;
  // Port 0 lets the system choose a free loopback port, which the next line reads back.
  tcp::acceptor acceptor(io, {net::ip::address_v4::loopback(), 0});
  const auto port = acceptor.local_endpoint().port();
  // Written by the peer thread and read by main at the end.
  std::atomic<int> sent{0}, readable{0};
  std::thread peer([&] {
    tcp::socket s(io);
    // Accepted and never read.
    acceptor.accept(s);  // the client's port probe
    tcp::socket s2(io);
    acceptor.accept(s2);
    websocket::stream<tcp::socket> ws(std::move(s2));
    ws.accept();
    ws.text(true);
    // The handshake the client expects: a challenge, then its connect request, then a hello-ok
    // that carries that request's id.
    ws.write(
        net::buffer(std::string(R"({"event":"connect.challenge","payload":{"nonce":"n"},"type":"event"})")));
    beast::flat_buffer buf;
    ws.read(buf);
    auto req = json::parse(beast::buffers_to_string(buf.data()));
    buf.consume(buf.size());
    ws.write(net::buffer(
        json{{"type", "res"}, {"id", req["id"]}, {"ok", true}, {"payload", {{"type", "hello-ok"}}}}.dump()));
    // Seeded from the command line, so the frame sequence repeats for a given seed.
    std::mt19937 rng(seed);
    while (sent < total) {
      for (int i = 0; i < batch && sent < total;) {
        std::string f = damaged(shaped_frame(rng), rng);
        // A frame that is not UTF-8 is dropped before it is counted. i does not advance, so each
        // batch still sends batch frames.
        if (!is_utf8(f)) continue;
        // Counts the frames the general reader parses, with lone surrogates replaced, to set
        // against the number forwarded.
        readable += parse_json(f, nullptr, LoneSurrogates::Replace).ok();
        ws.write(net::buffer(f));
        ++sent;
        ++i;
      }
      beast::error_code ec;
      // The answer to this request goes out after every frame of the batch on the same stream, so
      // the client sees it only once it has read them all.
      ws.read(buf, ec);  // the client's request after the batch
      // A read error, such as the client closing the connection, ends the peer.
      if (ec) return;
      auto live = json::parse(beast::buffers_to_string(buf.data()));
      buf.consume(buf.size());
      ws.write(net::buffer(json{{"type", "res"}, {"id", live["id"]}, {"ok", true}}.dump()), ec);
    }
    // After the last batch, keeps reading until the client closes.
    beast::error_code ec;
    while (!ec) ws.read(buf, ec);
  });

  // No gateway process is started: the seam returns nothing, and the probe goes to this peer's
  // port.
  auto app = make_app();
  app->client->seams.start_gateway = [](const EventSink&) { return std::optional<StartedGateway>(); };
  app->client->seams.probe_port = port;
  std::atomic<long> forwarded{0};
  app->events.emit = [](std::string_view, const json&) {};
  // Counts only gateway:event texts; the other sink, emit, does nothing.
  app->events.emit_text = [&](std::string_view name, std::string_view) {
    if (name == "gateway:event") forwarded.fetch_add(1, std::memory_order_relaxed);
  };
  const long rss_before = peak_rss_kib();
  auto up = connect_gateway(app->client, app->events,
                            {"ws://127.0.0.1:" + std::to_string(port), std::string("t"), std::uint64_t(0)},
                            app->tasks);
  if (!up) {
    std::fprintf(stderr, "connect failed: %s\n", up.error().c_str());
    return 1;
  }
  int hangs = 0, batches = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int b = 0; b * batch < total; ++b, ++batches) {
    // One liveness request per batch, each waiting up to 10 s. An error is counted as a hang and
    // printed.
    auto r = gateway_rpc_wait(*app->client, "fuzz.live", {{"batch", b}}, 10);
    if (!r) {
      ++hangs;
      std::fprintf(stderr, "batch %d: %s\n", b, r.error().c_str());
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Takes off one forwarded frame per batch, for the answer to that batch's liveness request.
  std::printf("frames_sent %d\nframes_readable_by_general_reader %d\nframes_forwarded %ld\n", sent.load(),
              readable.load(), forwarded.load() - batches);
  std::printf("liveness_requests %d\nhangs %d\nstate %s\nseconds %.1f\n", batches, hangs,
              get_connection_state(*app->client).c_str(), secs);
  std::printf("peak_rss_mib_before %.1f\npeak_rss_mib %.1f\n", rss_before / 1024.0, peak_rss_kib() / 1024.0);
  (void)disconnect_gateway(*app->client);
  ::shutdown(acceptor.native_handle(), SHUT_RDWR);
  // _Exit skips stdio flushing, so output is flushed here first.
  std::fflush(stdout);
  // _Exit also skips destructors. The peer thread is still joinable, and destroying a joinable
  // std::thread would terminate the program.
  std::_Exit(hangs == 0 ? 0 : 1);
}
