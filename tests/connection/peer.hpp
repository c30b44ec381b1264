// A small WebSocket gateway for tests, on 127.0.0.1 and a free port: every accepted connection
// runs the test's script on its own thread with blocking calls.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/startup.hpp"
#include "commands/context.hpp"
#include "gateway/connection/connection.hpp"
#include "support/call.hpp"
#include "support/environment.hpp"

namespace ulmaro::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;

struct PeerConn {
  websocket::stream<tcp::socket> ws;
  int index = 0;  // 1 for the first WebSocket connection the peer accepted
  explicit PeerConn(tcp::socket s) : ws(std::move(s)) {}

  // The next text or binary message; nothing once the connection ended.
  std::optional<std::string> read() {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws.read(buf, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buf.data());
  }
  void send(const std::string& text) {
    beast::error_code ec;
    ws.text(true);
    ws.write(net::buffer(text), ec);
  }
  void send_binary(const std::string& bytes) {
    beast::error_code ec;
    ws.binary(true);
    ws.write(net::buffer(bytes), ec);
  }
  void close(const std::string& reason = {}) {
    beast::error_code ec;
    ws.close(websocket::close_reason(websocket::close_code::normal, reason), ec);
  }
  // Ends the TCP connection without a close message.
  void drop() {
    beast::error_code ec;
    ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    ws.next_layer().close(ec);
  }
  // Challenge, connect request, positive hello. Returns the connect request as received.
  std::string handshake() {
    send(R"({"event":"connect.challenge","payload":{"nonce":"n"},"type":"event"})");
    std::string req = read().value_or("");
    auto j = json::parse(req, nullptr, false);
    json id = j.is_object() ? j.value("id", json()) : json();
    send(json{{"type", "res"}, {"id", id}, {"ok", true}, {"payload", {{"type", "hello-ok"}}}}.dump());
    return req;
  }
  // Answers every request with {"type":"res","id",...,"ok":true,"payload":{"echo":method}} until
  // the connection ends.
  void serve() {
    while (auto m = read()) {
      auto j = json::parse(*m, nullptr, false);
      if (!j.is_object() || j.value("type", "") != "req") continue;
      send(json{{"type", "res"}, {"id", j["id"]}, {"ok", true}, {"payload", {{"echo", j["method"]}}}}.dump());
    }
  }
};

class Peer {
 public:
  using Script = std::function<void(PeerConn&)>;
  // Takes every accepted socket before any upgrade (port probes included), instead of the script.
  using RawScript = std::function<void(tcp::socket&)>;

  explicit Peer(Script script, RawScript raw = {})
      : script_(std::move(script)),
        raw_(std::move(raw)),
        acceptor_(io_, {net::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~Peer() {
    stopping_ = true;
    // Shutting the listening socket down ends the blocked accept; the acceptor object itself is
    // closed only once the accepting thread has let go of it.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    {
      std::lock_guard lk(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    thread_.join();
    beast::error_code ec;
    acceptor_.close(ec);
    for (auto& t : conn_threads_) t.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // The receive buffer of connections accepted from now on (a peer slow to read, or one that never does).
  void set_receive_buffer(int bytes) {
    ::setsockopt(acceptor_.native_handle(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port()); }
  int connections() const { return accepted_; }

  // Everything the peer's connections received, in arrival order across connections.
  std::vector<std::string> received() {
    std::lock_guard lk(mu_);
    return received_;
  }
  void record(std::string s) {
    std::lock_guard lk(mu_);
    received_.push_back(std::move(s));
    cv_.notify_all();
  }
  bool wait_received(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return received_.size() >= n; });
  }

 private:
  void accept_loop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket s(io_);
      acceptor_.accept(s, ec);
      if (ec || stopping_) return;
      {
        std::lock_guard lk(mu_);
        fds_.push_back(s.native_handle());
      }
      conn_threads_.emplace_back([this, s = std::move(s)]() mutable {
        if (raw_) {
          raw_(s);
          return;
        }
        PeerConn c(std::move(s));
        beast::error_code ec2;
        c.ws.accept(ec2);
        // Port probes never upgrade; only WebSocket connections are counted and scripted.
        if (!ec2) {
          c.index = ++accepted_;
          script_(c);
        }
        // Lingering open sockets are fine: the destructor shuts them down.
        while (!stopping_ && c.ws.is_open() && c.read()) {
        }
      });
    }
  }

  Script script_;
  RawScript raw_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::vector<std::thread> conn_threads_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> fds_;
  std::vector<std::string> received_;
};

// A port nothing listens on: a peer's, let go.
inline std::uint16_t unused_port() {
  Peer gone([](PeerConn&) {});
  return gone.port();
}

// A gateway that lets every connect in and keeps the token each one sent ("" for none), then reads on
// until the client closes.
struct TokenTaker {
  std::mutex mu;
  std::vector<std::string> sent;
  Peer peer{[this](PeerConn& c) {
    c.send(R"({"event":"connect.challenge","payload":{"nonce":"n"},"type":"event"})");
    auto req = json::parse(c.read().value_or(""), nullptr, false);
    if (!req.is_object()) req = json::object();
    {
      std::lock_guard lk(mu);
      sent.push_back(req["params"]["auth"].value("token", ""));
    }
    c.send(json{
        {"type", "res"}, {"id", req.value("id", json())}, {"ok", true}, {"payload", {{"type", "hello-ok"}}}}
               .dump());
    c.read();
  }};
  std::vector<std::string> tokens() {
    std::lock_guard lk(mu);
    return sent;
  }
};

// Events the client emitted, for waiting on and checking order.
struct Recorder : std::enable_shared_from_this<Recorder> {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, json>> events;

  void wire(App& app) {
    // Connection tasks keep the sink after the test's scope; the sink keeps the recorder.
    app.events.emit = [self = shared_from_this()](std::string_view name, const json& payload) {
      std::lock_guard lk(self->mu);
      self->events.emplace_back(std::string(name), payload);
      self->cv.notify_all();
    };
  }
  std::vector<json> named(const std::string& name) {
    std::lock_guard lk(mu);
    std::vector<json> out;
    for (auto& [n, p] : events)
      if (n == name) out.push_back(p);
    return out;
  }
  bool wait_count(const std::string& name, std::size_t n,
                  std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] {
      std::size_t c = 0;
      for (auto& e : events) c += e.first == name;
      return c >= n;
    });
  }
};

// A fresh home and an application whose gateway start is a no-op and whose port probe knocks on the
// peer, its events recorded.
struct PeerFixture {
  TempHome home;
  std::unique_ptr<App> app = make_app();
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();

  explicit PeerFixture(const Peer* peer = nullptr) : peer_(peer) { wire(); }
  explicit PeerFixture(const Peer& peer) : PeerFixture(&peer) {}
  // The application started again in the same home (its handle, its pool, its seams as above).
  void restart_app() {
    app.reset();
    app = make_app();
    wire();
  }
  Answer call(const std::string& name, json args = json::object()) {
    return testing::call(*app, name, std::move(args));
  }
  Answer connect(const Peer& peer, json extra = json::object()) {
    extra["url"] = peer.url();
    extra["startup_wait_secs"] = 0;
    return call("connect_gateway", extra);
  }
  std::string state() { return call("get_connection_state").value().get<std::string>(); }

 private:
  void wire() {
    rec->wire(*app);
    app->client->seams.start_gateway = [](const EventSink&) { return std::optional<StartedGateway>(); };
    // Nothing the machine holds decides a test's watch: its inputs never change and a refusal names no
    // holder unless the test says so.
    app->client->seams.start_inputs = [] { return std::string(); };
    app->client->seams.refusal_holder_present = [](const std::string&) { return std::optional<bool>(); };
    // No test stops a gateway of the machine's: a restart's stop is answered as done, no gateway of the
    // machine's is told from another, and a gateway that does not open is never the runtime's.
    app->client->seams.stop_for_restart = [] { return true; };
    app->client->seams.stop_hung_gateway = [] { return false; };
    app->client->seams.gateway_identity = [] { return std::optional<std::string>(); };
    // A watch over a refused start notices the end of the fixture's pool at once.
    app->client->seams.watch_interval = std::chrono::milliseconds(10);
    if (peer_) app->client->seams.probe_port = peer_->port();
  }
  const Peer* peer_ = nullptr;
};

}  // namespace ulmaro::testing
