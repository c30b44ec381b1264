// The connection task: writes queued frames, forwards every frame the gateway sends to the page
// and hands responses to their waiters, then reports the end of its socket.
#include <simdjson.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>
#include <utility>

#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "gateway/connection/connection.hpp"
#include "gateway/connection/connection_internal.hpp"

namespace ulmaro {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

namespace {

// Large enough for agent files sent as one frame; a bigger frame is a read error.
constexpr std::uint64_t max_frame_bytes = 64ull << 20;

// What routing needs to know of one frame, read without building a tree of our own.
struct FrameView {
  std::optional<std::string_view> event;
  bool has_payload = false;
  std::optional<std::string_view> response_id;  // "type" "res" with a text "id"
  bool is_response = false;
  std::string payload_debug;  // only filled when debug logging is on
};

bool is_known_event(std::string_view name) {
  return name == "chat" || name == "health" || name == "presence" || name == "session.ended" ||
         name == "session.message";
}

void route(const EventSink& events, GatewayClient& client, std::string_view text, const FrameView& v) {
  events.event_text("gateway:event", text);
  if (v.event) {
    if (is_known_event(*v.event)) {
      if (v.has_payload) log::debug(log::gateway_module, "Gateway event [{}]", *v.event);
    } else {
      log::debug(log::gateway_module, "Other event: {}", *v.event);
    }
  }
  if (!v.is_response) return;
  if (v.response_id) {
    std::shared_ptr<ReplySlot> slot;
    {
      std::unique_lock lk(client.pending_requests.mu);
      auto& pending = client.pending_requests.value;
      if (auto it = pending.find(std::string(*v.response_id)); it != pending.end()) {
        slot = std::move(it->second);
        pending.erase(it);
      }
    }
    if (slot) {
      // A response too deep for the reader reaches its waiter as null, like one without a payload.
      auto frame = parse_json(text);
      slot->deliver(frame ? std::move(*frame) : json());
      log::debug(log::gateway_module, "RPC response routed for id={}", *v.response_id);
      return;
    }
  }
  log::debug(log::gateway_module, "RPC response (unmatched): {}", v.payload_debug);
}

struct Task {
  EventSink events;
  std::shared_ptr<GatewayClient> client;
  std::unique_ptr<WsStream> ws;
  std::shared_ptr<FrameQueue> queue;
  simdjson::dom::parser parser;
  bool ended = false;

  enum class End { Closed, ReadError, WriteError };

  void handle_text(beast::flat_buffer& buf) {
    const std::size_t n = buf.size();
    // simdjson reads a little past the end: make the room without copying the frame.
    buf.reserve(n + simdjson::SIMDJSON_PADDING);
    const char* data = static_cast<const char*>(buf.data().data());
    std::string_view text(data, n);
    auto doc = parser.parse(data, n, false);
    if (doc.error() == simdjson::SUCCESS) {
      FrameView v;
      simdjson::dom::object obj;
      if (doc.value_unsafe().get_object().get(obj) == simdjson::SUCCESS) {
        std::string_view s;
        if (obj["event"].get_string().get(s) == simdjson::SUCCESS) v.event = s;
        auto payload = obj["payload"];
        v.has_payload = payload.error() == simdjson::SUCCESS;
        if (obj["type"].get_string().get(s) == simdjson::SUCCESS && s == "res") {
          v.is_response = true;
          if (obj["id"].get_string().get(s) == simdjson::SUCCESS) v.response_id = s;
          if (log::enabled(log::Level::Debug, log::gateway_module))
            v.payload_debug = v.has_payload ? simdjson::to_string(payload.value_unsafe()) : "None";
        }
      }
      route(events, *client, text, v);
      return;
    }
    // Numbers beyond 64 bits are valid JSON that this parser refuses; anything nested past its
    // depth limit is dropped (no frame of the gateway nests that deep).
    if (doc.error() == simdjson::DEPTH_ERROR) return;
    auto parsed = parse_json(text);
    if (!parsed) return;  // not JSON: dropped without a word
    const json& value = *parsed;
    FrameView v;
    if (value.is_object()) {
      if (auto e = value.find("event"); e != value.end() && e->is_string())
        v.event = e->get_ref<const std::string&>();
      v.has_payload = value.contains("payload");
      if (auto t = value.find("type"); t != value.end() && t->is_string() && *t == "res") {
        v.is_response = true;
        if (auto id = value.find("id"); id != value.end() && id->is_string())
          v.response_id = id->get_ref<const std::string&>();
        if (log::enabled(log::Level::Debug, log::gateway_module))
          v.payload_debug = v.has_payload ? value["payload"].dump() : "None";
      }
    }
    route(events, *client, text, v);
  }

  // The first end wins; later completions (the cancelled other loop, a write failing because the
  // peer went) neither log nor report.
  void end(End kind, const std::string& text) {
    if (ended) return;
    ended = true;
    queue->close_receiver();
    beast::error_code ec;
    beast::get_lowest_layer(*ws).socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(*ws).close();

    // A task whose queue is no longer the current one belongs to an earlier connection: its end
    // must not overwrite the state of the connection that replaced it.
    std::shared_lock outgoing(client->outgoing_sender.mu);
    auto& current = client->outgoing_sender.value;
    if (current && !current->feeds(queue.get())) {
      log::info(log::gateway_module, "Connection of an earlier connect ended: {}",
                kind == End::Closed ? "closed" : text);
      return;
    }
    std::unique_lock state(client->state.mu);
    if (kind == End::Closed) {
      client->state.value = ConnectionState::Disconnected;
      events.event("gateway:disconnected", nullptr);
    } else {
      client->state.value = ConnectionState::Error;
      events.event("gateway:error", text);
    }
  }

  // Each loop holds the task through its own argument, taken when the coroutine is made.
  static net::awaitable<void> read_loop(std::shared_ptr<Task> self) { co_await self->read_frames(); }
  static net::awaitable<void> write_loop(std::shared_ptr<Task> self) { co_await self->write_frames(); }

  net::awaitable<void> read_frames() {
    beast::flat_buffer buf;
    for (;;) {
      buf.clear();
      beast::error_code ec;
      co_await ws->async_read(buf, net::redirect_error(net::use_awaitable, ec));
      if (ended) co_return;
      if (ec == websocket::error::closed) {
        log::info(log::gateway_module, "Gateway closed connection");
        end(End::Closed, {});
        co_return;
      }
      if (ec) {
        log::error(log::gateway_module, "WebSocket error: {}", ec.message());
        end(End::ReadError, ec.message());
        co_return;
      }
      if (ws->got_text()) handle_text(buf);
    }
  }

  net::awaitable<void> write_frames() {
    for (;;) {
      std::optional<std::string> text = co_await queue->receive();
      if (!text || ended) co_return;  // queue ended: stop writing, go on reading
      beast::error_code ec;
      ws->text(true);
      co_await ws->async_write(net::buffer(*text), net::redirect_error(net::use_awaitable, ec));
      if (ended) co_return;
      if (ec) {
        // Reported like a read error: left as it was, the state would say "Authenticated" while
        // every send fails, and connecting again would answer "already connected".
        log::error(log::gateway_module, "Write error: {}", ec.message());
        end(End::WriteError, ec.message());
        co_return;
      }
    }
  }
};

}  // namespace

void start_connection_task(EventSink events, std::shared_ptr<GatewayClient> client,
                           std::unique_ptr<WsStream> ws, std::shared_ptr<FrameQueue> queue) {
  auto task = std::make_shared<Task>();
  task->events = std::move(events);
  task->client = std::move(client);
  task->ws = std::move(ws);
  task->queue = std::move(queue);
  task->ws->read_message_max(max_frame_bytes);
  auto strand = task->ws->get_executor();
  task->queue->attach(strand);
  net::co_spawn(strand, Task::read_loop(task), net::detached);
  net::co_spawn(strand, Task::write_loop(task), net::detached);
}

}  // namespace ulmaro
