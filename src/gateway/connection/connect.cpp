// connect_gateway: the gateway start, the port wait and the handshake attempts.
#include <simdjson.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <cctype>
#include <cerrno>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "base/fd.hpp"
#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "gateway/connection/connection.hpp"
#include "gateway/connection/connection_internal.hpp"
#include "gateway/supervisor/stopping.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int max_attempts = 30;
constexpr auto handshake_wait = std::chrono::seconds(10);
constexpr std::uint64_t default_retry_ms = 500;
// How often a connect looks at the gateway it started (and for a disconnect) while it waits for it.
constexpr auto look_interval = std::chrono::milliseconds(200);
// The longest start wait a caller may ask for; more would overflow the clock.
constexpr std::uint64_t longest_start_wait_secs = 24 * 3600;
// A stopped gateway's closed connection reaches its reader at once; this only bounds a reader held up.
constexpr auto kRestartLinkEndWait = std::chrono::seconds(10);

const json& granted_scopes() {
  static const json scopes = json::array({"operator.read", "operator.write", "operator.admin"});
  return scopes;
}

struct WsUrl {
  std::string host, port, target, host_header;
};

// Asio opens its sockets without close-on-exec; a process a library starts meanwhile from another
// thread would inherit them. Ours are made with the flag, then handed over.
beast::error_code open_socket(tcp::socket& socket, const tcp::endpoint& at) {
  beast::error_code ec;
  socket.close(ec);
  Fd fd(::socket(at.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, at.protocol().protocol()));
  if (!fd) return {errno, boost::system::system_category()};
  socket.assign(at.protocol(), fd.get(), ec);
  if (!ec) (void)fd.release();  // the socket owns it now
  return ec;
}

// Only plain "ws://host[:port][/target]". Control characters and spaces are refused so that
// nothing from the URL can break the upgrade request's lines.
Result<WsUrl> parse_ws_url(std::string_view url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return error("invalid URL: contains a control character or space");
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return error("URL error: relative URL without a base");
  std::string scheme = ascii_lower(url.substr(0, sep));
  if (scheme != "ws") return error("URL error: URL scheme not supported: " + scheme);
  std::string_view rest = url.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  WsUrl u;
  u.target = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
  if (!u.target.empty() && u.target[0] != '/') u.target = "/" + u.target;
  if (auto hash = u.target.find('#'); hash != std::string::npos) u.target.resize(hash);
  if (authority.find('@') != std::string_view::npos)
    return error("URL error: credentials in URL not supported");
  std::string_view host = authority, port;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return error("URL error: invalid IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return error("URL error: invalid port number");
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return error("URL error: empty host");
  if (!port.empty()) {
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoul(std::string(port)) > 65535)
      return error("URL error: invalid port number");
  }
  u.host = std::string(host);
  u.port = port.empty() ? "80" : std::string(port);
  u.host_header = std::string(authority);
  return u;
}

std::string connect_request(std::string_view id, const std::string& token, const std::string& locale) {
  json params = {
      {"auth", {{"token", token}}},
      {"caps", json::array()},
      {"client",
       {{"id", "gateway-client"}, {"mode", "backend"}, {"platform", "linux"}, {"version", "1.0.0"}}},
      {"commands", json::array()},
      {"locale", locale},
      {"maxProtocol", 4},
      {"minProtocol", 3},
      {"permissions", json::object()},
      {"role", "operator"},
      {"scopes", granted_scopes()},
      {"userAgent", "corvel-desktop/1.0.0"},
  };
  return request_frame(id, "connect", params);
}

struct Snapshot {
  std::string url, token, locale;
  std::chrono::milliseconds open_wait;
};

struct Judged {
  bool ok = false;
  bool retryable = false;
  std::uint64_t delay_ms = default_retry_ms;
  std::string message = "unknown";
  std::string code;     // "error"."code" when a text
  std::string details;  // "error"."details"."code" when a text
};

Judged judge_hello(const json& hello) {
  Judged j;
  if (!hello.is_object()) return j;
  auto ok = hello.find("ok");
  j.ok = ok != hello.end() && ok->is_boolean() && ok->get<bool>();
  auto err = hello.find("error");
  if (err == hello.end() || !err->is_object()) return j;
  if (auto m = err->find("message"); m != err->end() && m->is_string()) j.message = m->get<std::string>();
  if (auto c = err->find("code"); c != err->end() && c->is_string()) j.code = c->get<std::string>();
  if (auto d = err->find("details"); d != err->end() && d->is_object())
    if (auto c = d->find("code"); c != d->end() && c->is_string()) j.details = c->get<std::string>();
  if (auto r = err->find("retryable"); r != err->end() && r->is_boolean()) j.retryable = r->get<bool>();
  if (auto d = err->find("retryAfterMs"); d != err->end() && d->is_number_unsigned())
    j.delay_ms = d->get<std::uint64_t>();
  return j;
}

// The gateway words a token problem for its own command line. Without a token it asks for a device
// identity, which tells the user nothing: both cases say what to do here, the gateway's words kept.
std::string refusal_text(const Judged& j, bool token_sent) {
  const bool device_required = j.details == "DEVICE_IDENTITY_REQUIRED" ||
                               (j.code == "NOT_PAIRED" && j.message == "device identity required");
  if (device_required && !token_sent)
    return "缺少 Gateway token：openclaw.json 中没有 gateway.auth.token。请先完成 AI 服务配置（会生成 "
           "token），"
           "或在网关设置中填写 Gateway Token，然后重新连接（Gateway：" +
           j.message + "）";
  if (j.details == "AUTH_TOKEN_MISMATCH")
    return "Gateway token 不匹配：所用 token 与 openclaw.json 中的 gateway.auth.token "
           "不一致。请在网关设置中改正或清空 "
           "Gateway Token，然后重新连接（Gateway：" +
           j.message + "）";
  return j.message;
}

// The deadline is the only thing that cancels a handshake read; depending on where the read was,
// the stream reports it as a time-out or as the cancelled operation.
bool timed_out(const beast::error_code& ec) {
  return ec == beast::error::timeout || ec == net::error::operation_aborted;
}

void close_quietly(Wire& ws) {
  beast::error_code ec;
  ws.stream().socket().shutdown(tcp::socket::shutdown_both, ec);
  ws.stream().close();
}

// The stream of one attempt: its socket is closed whenever the attempt lets go of it without
// handing it on, so no exit path has to remember.
class OpenStream {
 public:
  explicit OpenStream(std::unique_ptr<Wire> ws) : ws_(std::move(ws)) {}
  OpenStream(OpenStream&&) = default;
  OpenStream& operator=(OpenStream&&) = delete;
  ~OpenStream() {
    if (ws_) close_quietly(*ws_);
  }
  Wire& operator*() const { return *ws_; }
  Wire* operator->() const { return ws_.get(); }
  std::unique_ptr<Wire> hand_on() { return std::move(ws_); }

 private:
  std::unique_ptr<Wire> ws_;
};

// The handshake's outcome: the stream, or the failure text, and whether it was the opening that
// failed (then whether at its limit).
struct Attempt {
  std::unique_ptr<Wire> ws;
  std::string failure;
  bool opening_failed = false;
  bool opening_timed_out = false;
};

// One attempt's outcome: the open stream, the failure, or a refusal that may be retried (the
// stream then stays open through the retry delay).
struct AttemptOutcome {
  std::optional<OpenStream> ws;
  std::optional<std::string> failure;
  std::optional<Judged> refusal;
  bool opening_failed = false;
  bool opening_timed_out = false;
};

// Lets the connect's own thread end an opening under way (the gateway it started ended or was
// stopped, a disconnect came): the opening's socket is closed on the loop that runs it, and every
// opening after that fails at once.
class OpenCancel : public std::enable_shared_from_this<OpenCancel> {
 public:
  // The stream being opened, from the loop's thread; nullptr once it is handed on or closed.
  void attach(Wire* ws) {
    std::lock_guard lk(mu_);
    ws_ = ws;
  }
  void fire() {
    std::lock_guard lk(mu_);
    if (std::exchange(fired_, true) || !ws_) return;
    // The stream belongs to the loop: it is closed there, if still attached by then.
    net::post(ws_->stream().get_executor(), [self = shared_from_this()] {
      std::lock_guard lk(self->mu_);
      if (self->ws_) self->ws_->stream().close();
    });
  }
  bool fired() {
    std::lock_guard lk(mu_);
    return fired_;
  }

 private:
  std::mutex mu_;
  Wire* ws_ = nullptr;
  bool fired_ = false;
};

// What each handshake frame's failures are called.
struct FrameTexts {
  const char* timeout;
  const char* none;          // the peer ended the connection instead
  std::string_view failure;  // prefix of any other read error
};
constexpr FrameTexts challenge_texts{"Challenge timeout", "No challenge received", "Challenge error: "};
constexpr FrameTexts hello_texts{"Hello timeout", "No hello response", "Hello error: "};

struct Frame {
  std::string text;       // a close frame's reason stands for the message
  bool not_text = false;  // a binary frame that is not UTF-8
};

// Reads one handshake message within the handshake wait.
net::awaitable<Result<Frame>> read_frame(Wire& ws, const FrameTexts& texts) {
  ws.stream().expires_after(handshake_wait);
  Result<Frame> out = error(texts.none);
  for (;;) {
    if (auto m = ws.take_held()) {
      // A close message stands for its reason.
      Frame f{std::move(m->second)};
      f.not_text = m->first == MessageKind::Binary && !simdjson::validate_utf8(f.text);
      out = std::move(f);
      break;
    }
    if (ws.failure()) {
      out = error(std::string(texts.failure) + *ws.failure());
      break;
    }
    if (ws.ended()) break;
    beast::error_code ec = co_await ws.read_some();
    if (!ec || ws.ended()) continue;
    if (timed_out(ec)) {
      out = error(texts.timeout);
    } else if (ec != net::error::eof) {
      out = error(std::string(texts.failure) + ec.message());
    }
    break;
  }
  ws.stream().expires_never();
  co_return out;
}

// Writes one text message.
net::awaitable<beast::error_code> write_text(Wire& ws, std::string_view text) {
  ws.queue_text(text);
  std::string out = ws.take_output();
  beast::error_code ec;
  co_await net::async_write(ws.stream(), net::buffer(out), net::redirect_error(net::use_awaitable, ec));
  co_return ec;
}

std::string duration_text(std::chrono::milliseconds d) {
  return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s" : std::to_string(d.count()) + " ms";
}

// A new socket up to an open WebSocket on `url`, within `wait`: a gateway whose process is stopped
// still has its connections accepted by the kernel, and then answers nothing. `timed_out` tells a
// failure at the limit from the others.
net::awaitable<Result<OpenStream>> open_stream(const WsUrl& url, std::chrono::milliseconds wait,
                                               OpenCancel& cancel, bool& timed_out) {
  static const std::string given_up = "WS connect: the opening was given up";
  auto executor = co_await net::this_coro::executor;
  OpenStream ws(std::make_unique<Wire>(net::make_strand(executor)));
  // Declared after the stream, so let go of before it: a cancel never reaches a stream handed on.
  cancel.attach(&*ws);
  struct Detach {
    OpenCancel& cancel;
    ~Detach() { cancel.attach(nullptr); }
  } detach{cancel};
  // Each step begins only while the opening is wanted; a cancel that comes once it has begun closes
  // the socket under it.
  if (cancel.fired()) co_return error(given_up);
  beast::error_code ec;
  tcp::resolver resolver(executor);
  auto endpoints =
      co_await resolver.async_resolve(url.host, url.port, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return error("WS connect: " + ec.message());
  if (endpoints.empty()) ec = net::error::host_not_found;
  // One limit for the TCP connect and the upgrade together.
  const auto deadline = Clock::now() + wait;
  ws->stream().expires_after(wait);
  for (const auto& entry : endpoints) {
    if (cancel.fired()) co_return error(given_up);
    ec = open_socket(ws->stream().socket(), entry.endpoint());
    if (!ec)
      co_await ws->stream().async_connect(entry.endpoint(), net::redirect_error(net::use_awaitable, ec));
    if (!ec || ec == beast::error::timeout) break;
  }
  if (cancel.fired()) co_return error(given_up);
  timed_out = ec == beast::error::timeout;
  if (timed_out) co_return error("WS connect: no connection to the gateway within " + duration_text(wait));
  if (ec) co_return error("WS connect: " + ec.message());
  ws->stream().socket().set_option(tcp::no_delay(true), ec);
  if (auto refused = co_await ws->upgrade(url.host_header, url.target)) {
    if (cancel.fired()) co_return error(given_up);
    // The stream ends an operation at its deadline by closing the socket: a failure from then on is
    // the deadline's.
    timed_out = Clock::now() >= deadline;
    if (timed_out)
      co_return error("WS connect: the gateway accepted the connection but did not answer within " +
                      duration_text(wait));
    co_return error("WS connect: " + *refused);
  }
  ws->stream().expires_never();
  ws->decode();
  co_return std::move(ws);
}

// One handshake on a new socket: the challenge (any first message; its content is not used), our
// connect request, and the hello that judges it.
net::awaitable<AttemptOutcome> attempt(GatewayClient& client, const Snapshot& snap, const WsUrl& url, int n,
                                       OpenCancel& cancel) {
  AttemptOutcome out;
  auto fail = [&](std::string text) {
    out.failure = std::move(text);
    return std::move(out);
  };
  bool timed_out = false;
  auto opened = co_await open_stream(url, snap.open_wait, cancel, timed_out);
  if (!opened) {
    out.opening_failed = true;
    out.opening_timed_out = timed_out;
    co_return fail(opened.error());
  }
  OpenStream ws = std::move(*opened);
  log::info(log::gateway_module, "WebSocket connected");
  client.state.set(ConnectionState::Connected);

  auto challenge = co_await read_frame(*ws, challenge_texts);
  if (!challenge) co_return fail(challenge.error());
  if (challenge->not_text) challenge->text.clear();
  log::debug(log::gateway_module, "Received challenge: {}", challenge->text);

  std::string request = connect_request(new_request_id(), snap.token, snap.locale);
  if (beast::error_code ec = co_await write_text(*ws, request)) co_return fail("Send error: " + ec.message());
  log::info(log::gateway_module, "Sent connect request");

  auto hello_frame = co_await read_frame(*ws, hello_texts);
  if (!hello_frame) co_return fail(hello_frame.error());
  if (hello_frame->not_text) co_return fail("Hello not text: invalid utf-8 sequence");
  log::info(log::gateway_module, "Received hello: {}", hello_frame->text);
  auto hello = parse_json(hello_frame->text, nullptr, LoneSurrogates::Replace);
  if (!hello) co_return fail("Failed to parse hello: " + hello.error());
  Judged judged = judge_hello(*hello);
  if (judged.ok || (judged.retryable && n < max_attempts)) {
    if (!judged.ok) out.refusal = judged;
    out.ws.emplace(std::move(ws));
    co_return out;
  }
  co_return fail("Authentication failed: " + refusal_text(judged, !snap.token.empty()));
}

net::awaitable<Attempt> handshake(std::shared_ptr<GatewayClient> client, Snapshot snap,
                                  std::shared_ptr<OpenCancel> cancel) {
  // Parsed once: every attempt goes to the same address.
  auto url = parse_ws_url(snap.url);
  for (int n = 1;; ++n) {
    log::info(log::gateway_module, "Connecting to Gateway: {} (attempt {})", snap.url, n);
    if (!url) co_return Attempt{nullptr, "WS connect: " + url.error()};
    AttemptOutcome o = co_await attempt(*client, snap, *url, n, *cancel);
    if (o.failure) co_return Attempt{nullptr, std::move(*o.failure), o.opening_failed, o.opening_timed_out};
    if (!o.refusal) co_return Attempt{o.ws->hand_on(), {}};
    std::uint64_t delay = o.refusal->delay_ms;
    log::info(log::gateway_module, "Gateway starting; retrying in {}ms (attempt {}/{})", delay, n,
              max_attempts);
    net::steady_timer timer(co_await net::this_coro::executor);
    timer.expires_after(std::chrono::milliseconds(std::min<std::uint64_t>(delay, INT64_MAX / 1000000)));
    beast::error_code ec;
    co_await timer.async_wait(net::redirect_error(net::use_awaitable, ec));
    // The refused stream closes here, once the delay is over.
  }
}

// Knocks on the gateway's port once a second until it accepts, the gateway says it will not come
// up, or the limit is reached; either way the attempts follow.
void wait_for_port(std::uint16_t port, std::uint64_t limit,
                   const std::function<std::optional<std::string>()>& refusal) {
  net::io_context io;
  const tcp::endpoint target(net::ip::address_v4::loopback(), port);
  for (std::uint64_t count = 0;; ++count) {
    tcp::socket probe(io);
    beast::error_code ec = open_socket(probe, target);
    if (!ec) probe.connect(target, ec);
    if (!ec) {
      probe.close(ec);
      return;
    }
    if (refusal && refusal()) return;
    if (count >= limit) {
      log::warn(log::gateway_module, "gateway 未在 {} 秒内监听 18789，继续尝试连接（由外层重连兜底）", limit);
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

std::string start_inputs(const GatewayClient& client) {
  return client.seams.start_inputs ? client.seams.start_inputs() : std::string();
}

// The gateway process a start of this connect spawned, or found on its way up, followed until it
// answers: a gateway that listens answers its upgrade only once its plugins are loaded, which on a busy
// machine takes longer than the open limit for a running one. The connect's start wait counts from the
// spawn (or from when it was found).
struct Started {
  pid_t pid = 0;
  bool spawned = true;                // else found running without listening yet
  std::optional<StopTarget> process;  // while it is waited for; let go once it ended or was stopped
  bool ended = false;                 // it ended before it answered
  Clock::time_point since, deadline;
  std::optional<std::string> failure;  // a signal stopped it, and it was ended: the connect's answer
};

const char* whose(const Started& started) {
  return started.spawned ? "the gateway we started" : "the gateway found starting";
}

enum class Follow { Starting, Ended, Stopped };

Follow look_at(const Started& started) {
  if (!started.process) return Follow::Ended;
  if (stopped_by_signal(*started.process)) return Follow::Stopped;
  return still_running(*started.process) ? Follow::Starting : Follow::Ended;
}

// Stops waiting for the started gateway. Ended, it said why in its log if it refused (the connect's
// answer names it); stopped by a signal, it would hold the connect and the port without ever
// answering: it is stopped as a hung gateway is.
void let_go(Started& started, Follow how) {
  if (how == Follow::Stopped) {
    log::warn(log::gateway_module,
              "connect: {} (pid {}) was stopped by a signal before it answered; stopping it", whose(started),
              started.pid);
    stop_hung_process(*started.process);
    started.failure = fmt::format(
        "WS connect: {} was stopped (SIGSTOP) before it answered, and has been ended", whose(started));
  } else {
    log::info(log::gateway_module, "connect: {} (pid {}) ended before it answered", whose(started),
              started.pid);
    started.ended = true;
  }
  started.process.reset();
}

// Waits until the gateway we started answers its health check, within the start wait; its process is
// looked at all along, and once it ended or was stopped there is nothing to wait for. A disconnect
// ends the wait as well (the connect sees it next); a refusal the gateway wrote, the waiting for it:
// the connect goes on as with a gateway it did not start, and names the refusal if it fails.
void wait_until_healthy(GatewayClient& client, Started& started, std::uint64_t disconnects) {
  for (;;) {
    const std::uint64_t changes = client.link_changes.count();
    if (client.disconnects.load() != disconnects) return;
    if (Follow how = look_at(started); how != Follow::Starting) return let_go(started, how);
    // A gateway that listens but whose event loop is held answers late: each look waits as long as
    // the start-up's own health check does.
    if (gateway_answers_health(supervisor_settings().health_time_limit, client.seams.probe_port)) return;
    if (auto refusal = client.seams.start_refusal ? client.seams.start_refusal() : std::nullopt) {
      log::info(log::gateway_module, "connect: {} (pid {}) refused to come up: {}", whose(started),
                started.pid, *refusal);
      started.process.reset();
      return;
    }
    if (Clock::now() >= started.deadline) {
      log::warn(log::gateway_module,
                "gateway 未在启动等待时间内应答健康检查，继续尝试连接（由外层重连兜底）");
      return;
    }
    client.link_changes.wait_past(changes, std::min(started.deadline, Clock::now() + look_interval));
  }
}

// The gateway's start and the wait for it (for the one it spawned or found starting, its health check;
// else its port); what it was given is read once it is over and kept with the count of starts, for the
// watch and later connects to compare with.
Started start_gateway(GatewayClient& client, const EventSink& events, std::uint64_t port_wait,
                      std::uint64_t disconnects) {
  Started started;
  const std::optional<StartedGateway> gateway = client.seams.start_gateway(events);
  started.since = Clock::now();
  started.deadline = started.since + std::chrono::seconds(std::min(port_wait, longest_start_wait_secs));
  if (gateway) {
    // Taken at once, while its id can only be its own: one that already ended is not followed.
    started.pid = gateway->pid;
    started.spawned = gateway->spawned;
    if (StopTarget target = stop_target(std::to_string(gateway->pid), gateway->pid); target.seen)
      started.process = target;
    wait_until_healthy(client, started, disconnects);
  } else {
    wait_for_port(client.seams.probe_port, port_wait, client.seams.start_refusal);
  }
  std::string inputs = start_inputs(client);
  std::lock_guard lk(client.refusal_watch.mu);
  auto& last = client.refusal_watch.last_start;
  ++last.count;
  last.inputs = std::move(inputs);
  last.ended = Clock::now();
  return started;
}

// Runs the handshake on the gateway loop while this thread looks on: a disconnect, or the gateway
// this connect started ending or being stopped, ends its opening at once.
Attempt watched_handshake(const std::shared_ptr<GatewayClient>& shared, const Snapshot& snap,
                          Started& started, std::uint64_t disconnects) {
  auto cancel = std::make_shared<OpenCancel>();
  auto done = net::co_spawn(gateway_io(), handshake(shared, snap, cancel), net::use_future);
  std::optional<Follow> gone;
  while (done.wait_for(look_interval) != std::future_status::ready) {
    if (shared->disconnects.load() != disconnects) {
      cancel->fire();
    } else if (started.process) {
      if (Follow how = look_at(started); how != Follow::Starting) {
        gone = how;
        cancel->fire();
      }
    }
  }
  Attempt result;
  try {
    result = done.get();
  } catch (const std::exception& e) {
    result.failure = std::string("WS connect: ") + e.what();
  }
  // Stopped, it is ended only once the opening is over: continued, it could still answer it.
  if (gone && started.process) let_go(started, *gone);
  if (started.failure && result.ws) {
    close_quietly(*result.ws);
    result = Attempt{nullptr, *started.failure};
  }
  return result;
}

// The handshake. Against the gateway this connect just started, the opening may take until the end
// of the start wait, and is made again while that gateway runs.
Attempt link_attempts(const std::shared_ptr<GatewayClient>& shared, const Snapshot& snap, Started& started,
                      std::uint64_t disconnects) {
  for (int round = 1;; ++round) {
    if (started.failure) return Attempt{nullptr, *started.failure};
    const bool ours = started.process.has_value();
    Snapshot attempt_snap = snap;
    if (ours)
      attempt_snap.open_wait = std::max(
          snap.open_wait, std::chrono::ceil<std::chrono::milliseconds>(started.deadline - Clock::now()));
    Attempt result = watched_handshake(shared, attempt_snap, started, disconnects);
    if (started.failure) return Attempt{nullptr, *started.failure};
    if (result.ws || !ours || !started.process || !result.opening_failed ||
        Clock::now() >= started.deadline || shared->disconnects.load() != disconnects)
      return result;
    if (round == 1) {
      log::info(log::gateway_module, "connect: the gateway we started did not open yet ({}); opening again",
                result.failure);
    } else {
      log::debug(log::gateway_module, "connect: the gateway we started did not open yet ({})",
                 result.failure);
    }
    // A gateway that turns the opening down at once is not asked again without a pause.
    const std::uint64_t changes = shared->link_changes.count();
    if (shared->disconnects.load() == disconnects)
      shared->link_changes.wait_past(changes, std::min(started.deadline, Clock::now() + look_interval));
    wait_until_healthy(*shared, started, disconnects);
  }
}

// Whether the gateway a start left to wait for still runs, at the end of the start wait, and no link
// was made with it.
bool silent_through_start_wait(const Started& started, const Attempt& result) {
  return !result.ws && started.process && still_running(*started.process) && Clock::now() >= started.deadline;
}

// Stops that gateway as a hung one is; how long it was waited for.
std::chrono::seconds stop_silent_gateway(Started& started) {
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started.since);
  log::warn(log::gateway_module, "connect: {} (pid {}) answered nothing in {} s; stopping it", whose(started),
            started.pid, waited.count());
  stop_hung_process(*started.process);
  started.process.reset();
  return waited;
}

std::string silent_gateway_text(const Started& started, std::chrono::seconds waited) {
  return fmt::format("WS connect: {} answered nothing within {} s and has been stopped", whose(started),
                     waited.count());
}

// Whether `url` is the gateway's port on this machine: only there can a gateway that does not open
// be the runtime's.
bool at_gateway_port(const std::string& url, std::uint16_t port) {
  auto u = parse_ws_url(url);
  return u && u->port == std::to_string(port) &&
         (u->host == "127.0.0.1" || ascii_lower(u->host) == "localhost" || u->host == "::1");
}

// Waits out the pause after a start refused for now. What a user changes (what the start is given)
// ends it at once, as it does the watch's, and so does the holder the refusal names going away once it
// was seen; false when a disconnect came meanwhile.
bool pause_after_refusal(GatewayClient& client, std::uint64_t disconnects, const std::string& reason) {
  using Clock = std::chrono::steady_clock;
  const auto& seams = client.seams;
  const std::string seen = last_gateway_start(client).inputs;
  const auto until = Clock::now() + seams.passing_refusal_pause;
  bool holder_seen = false;
  for (;;) {
    const std::uint64_t changes = client.link_changes.count();
    if (client.disconnects.load() != disconnects) return false;
    if (Clock::now() >= until || start_inputs(client) != seen) return true;
    const auto present = seams.refusal_holder_present ? seams.refusal_holder_present(reason) : std::nullopt;
    if (present == true && !holder_seen) {
      holder_seen = true;
      log::info(log::gateway_module,
                "what holds the gateway back is there; starting it again once it is gone");
    }
    if (present == false && holder_seen) return true;
    client.link_changes.wait_past(changes, std::min(until, Clock::now() + seams.watch_interval));
  }
}

// The connect's words for an openclaw.json it cannot read: the readers' own, with the watch's promise
// instead of a retry nobody offers (the link comes back by itself once the file is mended).
std::string unreadable_file_refusal(std::string text) {
  constexpr std::string_view retry = "。请修正该文件后重试";
  if (text.ends_with(retry)) text.resize(text.size() - retry.size());
  return "Gateway 未能启动：" + text + "。修正该文件后将自动连接";
}

}  // namespace

namespace {

// The link: one connect in its turn.
Result<std::string> link_in_turn(const std::shared_ptr<GatewayClient>& shared, const EventSink& events,
                                 const ConnectArgs& args, const ConnectPlan& plan) {
  GatewayClient& client = *shared;
  client.connect_turn.take();
  struct GiveBack {
    ConnectTurn& turn;
    ~GiveBack() { turn.give_back(); }
  } give_back{client.connect_turn};
  // A disconnect since the connect was asked for ends it: the state stays the disconnect's, and no
  // event speaks for a link nobody wants any more.
  const auto disconnected = [&] { return client.disconnects.load() != plan.disconnects; };
  const auto cancelled = [&]() -> Result<std::string> {
    log::info(log::gateway_module, "connect ended by a disconnect before the link was made");
    change_link(client, ConnectionState::Disconnected);
    return error(std::string(kConnectCancelled));
  };
  if (disconnected()) return error(std::string(kConnectCancelled));
  std::string_view given = args.token ? trim_unicode_space(*args.token) : std::string_view();
  // Without a token from the caller, the one in openclaw.json now: the set-up may have written it
  // after this process started.
  auto from_file = read_openclaw_token_checked();
  const std::string stored = given.empty() && from_file ? *from_file : std::string();
  // A file that cannot be parsed the gateway cannot read either: a start would only be refused (and
  // counted as an unclean boot), and every failure says what to mend; the watch then starts the gateway
  // once the file can be read. A gateway started before the edit still runs and is linked to.
  const std::optional<std::string> unreadable =
      from_file ? std::nullopt : std::optional<std::string>(from_file.error());
  {
    std::unique_lock lk(client.config.mu);
    if (args.url) client.config.value.url = *args.url;
    if (!given.empty()) {
      client.config.value.token = std::string(given);
    } else if (!stored.empty()) {
      client.config.value.token = stored;
    }
  }
  if (client.state.get() == ConnectionState::Authenticated) return std::string("already connected");
  GatewayConfig cfg = client.config.get();
  Snapshot snap{cfg.url, cfg.token, cfg.locale, client.seams.open_wait};
  client.state.set(ConnectionState::Connecting);

  // Runs one start at a time across concurrent connects.
  const std::uint64_t port_wait = args.startup_wait_secs.value_or(120);
  bool start = client.seams.start_gateway && !unreadable;
  // While a watch follows the refused start, the start for a change is the watch's or the first
  // connect's to see it, never both: one user action, one start. Nothing changed since the last start
  // and its refusal stands: the watch starts at once when either goes and keeps the pace otherwise.
  const bool watched = plan.defers_to_watch && refused_start_watched(client);
  const int passing_starts = watched ? 0 : plan.passing_starts;
  if (start && watched && client.seams.start_refusal &&
      start_inputs(client) == last_gateway_start(client).inputs && client.seams.start_refusal()) {
    log::info(log::gateway_module, "connect: the refused start is watched and nothing it was given changed");
    start = false;
  }
  if (start && plan.starts_seen && last_gateway_start(client).count != *plan.starts_seen) {
    log::info(log::gateway_module,
              "connect: another connect started the gateway since this start was decided");
    start = false;
  }
  Started started;
  if (start) started = start_gateway(client, events, port_wait, plan.disconnects);
  // One found on its way up that ended without a word (killed, or refused before this connect read the
  // log) leaves the start to this connect.
  if (start && started.ended && !started.spawned && !disconnected() &&
      !(client.seams.start_refusal && client.seams.start_refusal())) {
    log::info(log::gateway_module, "connect: the gateway found starting (pid {}) ended; starting one",
              started.pid);
    started = start_gateway(client, events, port_wait, plan.disconnects);
  }
  // A refusal that lapses by itself (the agent databases still held by a doctor that was killed, a port
  // or lock held by a gateway still ending) is met by starting again once the pause after the refused
  // start is over (a lease lasts a minute), so that this connect still links. One that says what the
  // gateway read changed while it started (a save during a first start) lapsed as it was written: that
  // start is made at once. The watch over the refused start goes on from there at a slower pace: every
  // refused start is an unclean boot to the gateway, and three within five minutes stop it starting its
  // channel accounts.
  for (int again = 0; start && again < passing_starts && client.seams.start_refusal; ++again) {
    auto why = client.seams.start_refusal();
    if (!why || !refusal_passes(*why)) break;
    if (refusal_asks_start_now(*why)) {
      log::info(log::gateway_module,
                "gateway refused since what it read changed while it started ({}); starting it again at once",
                *why);
    } else {
      log::info(log::gateway_module, "gateway refused for now ({}); starting it again in {} ms", *why,
                client.seams.passing_refusal_pause.count());
      if (!pause_after_refusal(client, plan.disconnects, *why)) return cancelled();
    }
    started = start_gateway(client, events, port_wait, plan.disconnects);
  }
  if (disconnected()) return cancelled();
  // A start takes long enough for the set-up to write the token meanwhile (the wizard's save during a
  // first start): without one from the caller, the attempts send the file's as it is now.
  if (given.empty())
    if (auto now = read_openclaw_token_checked(); now && !now->empty() && *now != snap.token) {
      snap.token = *now;
      std::unique_lock lk(client.config.mu);
      client.config.value.token = *now;
    }

  Attempt result = link_attempts(shared, snap, started, plan.disconnects);
  // The runtime's gateway that takes the connection and opens nothing within the limit (stopped by a
  // signal, its event loop stuck) would fail every connect, and every start-up keeps one that still
  // answers its health check: it is stopped and started anew, once per connect.
  if (!result.ws && result.opening_timed_out && start && !started.process && !started.failure &&
      !disconnected() && at_gateway_port(snap.url, client.seams.probe_port) &&
      client.seams.stop_hung_gateway) {
    if (client.seams.stop_hung_gateway()) {
      log::warn(log::gateway_module, "connect: the runtime's gateway is hung ({}); starting it anew",
                result.failure);
      started = start_gateway(client, events, port_wait, plan.disconnects);
      if (disconnected()) return cancelled();
      result = link_attempts(shared, snap, started, plan.disconnects);
    } else {
      log::info(log::gateway_module,
                "connect: what listens on the gateway port opened nothing and is not the runtime's gateway: "
                "left alone");
    }
  }
  // The gateway this connect waited for answered nothing through its whole start wait (its event loop
  // held, or it never listened): it is stopped, so that nothing is left hung. One found on its way up is
  // replaced, once, as a hung one is; one this connect started would only come up as slowly again, and
  // the answer says how long it was waited for.
  if (silent_through_start_wait(started, result) && !disconnected()) {
    const auto waited = stop_silent_gateway(started);
    if (!started.spawned) {
      started = start_gateway(client, events, port_wait, plan.disconnects);
      if (disconnected()) return cancelled();
      result = link_attempts(shared, snap, started, plan.disconnects);
      if (silent_through_start_wait(started, result) && !disconnected())
        result.failure = silent_gateway_text(started, stop_silent_gateway(started));
    } else {
      result.failure = silent_gateway_text(started, waited);
    }
  }
  if (!result.ws) {
    if (disconnected()) return cancelled();
    // "Connection refused" says nothing of why: the gateway's own reason goes first when it gave one.
    auto refused = client.seams.start_refusal && result.failure.starts_with("WS connect: ")
                       ? client.seams.start_refusal()
                       : std::nullopt;
    if (refused) result.failure = "Gateway 未能启动：" + *refused + "（" + result.failure + "）";
    if (unreadable) {
      log::warn(log::gateway_module, "connect: {} ({})", *unreadable, result.failure);
      result.failure = unreadable_file_refusal(*unreadable);
      if (plan.file_named) *plan.file_named = true;
    }
    client.last_error.set(result.failure);
    std::unique_lock lk(client.state.mu);
    client.state.value = ConnectionState::Error;
    events.event("gateway:error", result.failure);
    return error(result.failure);
  }

  // The new sender goes in together with the state, so that a task of an earlier connection,
  // which reports its end only while its own queue is the current one, can never flip this one.
  auto queue = std::make_shared<FrameQueue>();
  {
    std::unique_lock outgoing(client.outgoing_sender.mu);
    // disconnect_gateway counts itself before it takes this lock: a disconnect either comes after the
    // link, or is seen here.
    if (disconnected()) {
      outgoing.unlock();
      close_quietly(*result.ws);
      return cancelled();
    }
    client.last_error.set({});
    ++client.links_made;
    client.outgoing_sender.value = FrameSender(queue);
    change_link(client, ConnectionState::Authenticated, [&] {
      events.event("gateway:connected", json{{"scopes", granted_scopes()}});
    });
  }
  start_connection_task(events, shared, std::move(result.ws), std::move(queue));
  return std::string("connected");
}

}  // namespace

Result<std::string> connect_in_turn(const std::shared_ptr<GatewayClient>& shared, const EventSink& events,
                                    const ConnectArgs& args, const ConnectPlan& plan) {
  auto answer = link_in_turn(shared, events, args, plan);
  // The gateway may run without the saved WeCom accounts (a reload of its own it dropped, its
  // restart-loop breaker). Looked at out of the turn (its restart connects again) and before the
  // answer: a driver that ends with it would cut the requests short (the page has its event already).
  if (!answer || *answer != "connected" || !plan.wecom_check) return answer;
  bool unlinked = false;
  auto ran =
      check_wecom_accounts_run(shared, events, {.disconnects = plan.disconnects, .unlinked = &unlinked});
  if (ran || !unlinked) return answer;
  // Its restart left no link: this connect failed, as one that made none does (the restart's own
  // connect said so already when it failed), unless another connect linked meanwhile.
  GatewayClient& client = *shared;
  std::unique_lock lk(client.state.mu);
  if (client.state.value == ConnectionState::Authenticated) return answer;
  client.last_error.set(ran.error());
  if (client.state.value != ConnectionState::Error) {
    client.state.value = ConnectionState::Error;
    events.event("gateway:error", ran.error());
  }
  return error(ran.error());
}

Result<std::string> connect_gateway(const std::shared_ptr<GatewayClient>& client, const EventSink& events,
                                    const ConnectArgs& args, TaskPool& pool) {
  const std::uint64_t disconnects = client->disconnects.load();
  bool file_named = false;
  auto answer = connect_in_turn(client, events, args,
                                {.passing_starts = client->seams.passing_refusal_starts,
                                 .disconnects = disconnects,
                                 .defers_to_watch = true,
                                 .file_named = &file_named});
  if (!answer && client->disconnects.load() == disconnects &&
      (file_named || (client->seams.start_refusal && client->seams.start_refusal())))
    watch_refused_start(client, events, pool, disconnects, file_named);
  return answer;
}

Result<std::string> restart_gateway(const std::shared_ptr<GatewayClient>& client, const EventSink& events,
                                    TaskPool& pool, std::string_view why,
                                    const std::function<void()>& stopped) {
  log::warn(log::gateway_module, "restarting the gateway: {}", why);
  if (!client->seams.stop_for_restart || !client->seams.stop_for_restart())
    return error("Gateway 未能停止以重启：它的端口 18789 仍在监听");
  // The gateway closed its connections as it ended; a connect that still found the old link up would
  // answer "already connected" and make none.
  const auto deadline = std::chrono::steady_clock::now() + kRestartLinkEndWait;
  for (;;) {
    const std::uint64_t seen = client->link_changes.count();
    if (client->state.get() != ConnectionState::Authenticated || std::chrono::steady_clock::now() >= deadline)
      break;
    client->link_changes.wait_past(seen, deadline);
  }
  if (stopped) stopped();
  return connect_gateway(client, events, {}, pool);
}

}  // namespace ulmaro
