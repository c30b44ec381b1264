// The connection task: writes queued frames, forwards every frame the gateway sends to the page
// and hands responses to their waiters, then reports the end of its socket.
#include <simdjson.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "gateway/connection/connection.hpp"
#include "gateway/connection/connection_internal.hpp"

namespace ulmaro {

namespace net = boost::asio;
namespace beast = boost::beast;
using nlohmann::json;

namespace {

// What routing needs to know of one frame, read without building a tree of our own. A waiter's
// value is built from the same reading, only when one waits.
struct FrameView {
  std::optional<std::string_view> event;
  bool has_payload = false;
  std::optional<std::string_view> response_id;  // "type" "res" with a text "id"
  bool is_response = false;
  std::string payload_debug;  // only filled when debug logging is on
  std::function<json()> value;
};

// The parsed frame as the waiters' JSON value; null past the reader's depth limit, as the text
// reader would refuse it.
json to_json(simdjson::dom::element e, int depth = 1) {
  using simdjson::dom::element_type;
  if (depth > kMaxJsonDepth) throw std::length_error("too deep");
  switch (e.type()) {
    case element_type::ARRAY: {
      json out = json::array();
      const simdjson::dom::array items = e.get_array().value_unsafe();
      for (simdjson::dom::element item : items) out.push_back(to_json(item, depth + 1));
      return out;
    }
    case element_type::OBJECT: {
      json out = json::object();
      const simdjson::dom::object fields = e.get_object().value_unsafe();
      for (simdjson::dom::key_value_pair field : fields)
        out[std::string(field.key)] = to_json(field.value, depth + 1);
      return out;
    }
    case element_type::INT64:
      return e.get_int64().value_unsafe();
    case element_type::UINT64:
      return e.get_uint64().value_unsafe();
    case element_type::DOUBLE:
      return e.get_double().value_unsafe();
    case element_type::STRING:
      return std::string(e.get_string().value_unsafe());
    case element_type::BOOL:
      return e.get_bool().value_unsafe();
    case element_type::NULL_VALUE:
      break;
  }
  return nullptr;
}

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
    std::shared_ptr<PendingResponse> waiter;
    {
      std::unique_lock lk(client.pending_requests.mu);
      auto& pending = client.pending_requests.value;
      if (auto it = pending.find(std::string(*v.response_id)); it != pending.end()) {
        waiter = std::move(it->second);
        pending.erase(it);
      }
    }
    if (waiter) {
      // A response too deep for the reader reaches its waiter as null, like one without a payload.
      waiter->deliver(v.value());
      log::debug(log::gateway_module, "RPC response routed for id={}", *v.response_id);
      return;
    }
  }
  log::debug(log::gateway_module, "RPC response (unmatched): {}", v.payload_debug);
}

// Output waiting for the socket past this holds back both what adds to it: the reading (pongs, the
// closing reply) and the taking of queued frames. A peer that does not read can then make us hold
// no more than this, a write in flight and the bounded queue.
constexpr std::size_t max_unsent_bytes = 64 * 1024;

struct Task : std::enable_shared_from_this<Task> {
  EventSink events;
  std::shared_ptr<GatewayClient> client;
  std::unique_ptr<Wire> wire;
  std::shared_ptr<FrameQueue> queue;
  simdjson::dom::parser parser;
  bool ended = false;
  bool writing = false;  // one write on the socket at a time, whoever started it
  bool paused = false;   // the page is behind: the socket is not read until it catches up
  std::optional<net::steady_timer> resume_timer;
  // Never expires: waited on while the output is past its bound, cancelled when a write is done.
  std::optional<net::steady_timer> drained;
  int drain_waiters = 0;

  // Dropped: every sender let go of the link (a disconnect); the state is already the disconnect's.
  enum class End { Closed, ReadError, WriteError, Dropped };

  // Whether this connection is still the link: once a disconnect let go of it, what it brings is
  // for nobody.
  bool current() {
    std::shared_lock outgoing(client->outgoing_sender.mu);
    const auto& sender = client->outgoing_sender.value;
    return sender && sender->feeds(queue.get());
  }

  // `data` has room for the parser's padding behind it (the wire reserves it).
  void handle_text(std::string_view text) {
    static_assert(simdjson::SIMDJSON_PADDING <= 64);
    auto doc = parser.parse(text.data(), text.size(), false);
    if (doc.error() == simdjson::SUCCESS) {
      FrameView v;
      v.value = [root = doc.value_unsafe()] {
        try {
          return to_json(root);
        } catch (const std::length_error&) {
          return json();
        }
      };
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
    // Numbers beyond 64 bits and lone surrogate escapes are valid JSON that this parser refuses:
    // only a frame it cannot read goes to the general reader instead. The page still gets the text
    // as sent, which its own parser reads whole; a waiter gets U+FFFD for each lone half. Anything
    // nested past the depth limit (no frame of the gateway nests that deep) or not JSON is dropped,
    // and said so.
    if (doc.error() == simdjson::DEPTH_ERROR) {
      log::warn(log::gateway_module, "Frame of {} bytes dropped: nested deeper than {} levels", text.size(),
                kMaxJsonDepth);
      return;
    }
    auto parsed = parse_json(text, nullptr, LoneSurrogates::Replace);
    if (!parsed) {
      log::warn(log::gateway_module, "Frame of {} bytes dropped: not JSON ({})", text.size(), parsed.error());
      return;
    }
    const json& value = *parsed;
    FrameView v;
    v.value = [&value] { return value; };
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

  void on_message(MessageKind kind, std::string_view data) {
    if (ended) return;
    if (!current()) {
      let_go();
      return;
    }
    if (kind == MessageKind::Text) {
      handle_text(data);
    } else if (kind == MessageKind::Close) {
      log::info(log::gateway_module, "Gateway closed connection");
      end(End::Closed, {});
    }
    // Binary messages carry nothing for us.
  }

  void close_socket() {
    wire->close_output();
    beast::error_code ec;
    wire->stream().socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
    wire->stream().close();
  }

  // The first end wins; later completions (the cancelled other loop, a write failing because the
  // peer went) neither log nor report.
  void end(End kind, const std::string& text) {
    if (ended) return;
    ended = true;
    stop(kind);
    report_end(kind, text);
  }

  // Stops reading, taking frames and waiting. The close that confirms the gateway's, or reports a
  // broken frame, goes out before the socket closes; a write already under way sends it when it is
  // done.
  void stop(End kind) {
    wire->stop();
    queue->close_receiver();
    if (resume_timer) resume_timer->cancel();
    if (drained) drained->cancel();
    if (writing) return;
    if (kind != End::WriteError && wire->has_output()) {
      wire->stream().expires_after(std::chrono::seconds(5));
      begin_write();
      net::co_spawn(wire->stream().get_executor(), flush_loop(shared_from_this()), net::detached);
    } else {
      close_socket();
    }
  }

  // Closes the connection a disconnect let go of, with a normal close message.
  void let_go() {
    if (ended) return;
    log::info(log::gateway_module, "Connection let go by a disconnect: closing it");
    wire->queue_close(1000);
    end(End::Dropped, {});
  }

  // A task whose queue is no longer the current one belongs to an earlier connection: its end must
  // not overwrite the state of the connection that replaced it. While this connection is still the
  // current one, every waiting request went out on it (or on one that ended before).
  void report_end(End kind, const std::string& text) {
    std::shared_lock outgoing(client->outgoing_sender.mu);
    auto& current = client->outgoing_sender.value;
    if (current && !current->feeds(queue.get())) {
      log::info(log::gateway_module, "Connection of an earlier connect ended: {}",
                kind == End::Closed ? "closed" : text);
      return;
    }
    close_waiters_of_ended_link(*client);
    if (kind == End::Dropped) return;
    if (kind == End::Closed) {
      change_link(*client, ConnectionState::Disconnected,
                  [&] { events.event("gateway:disconnected", nullptr); });
    } else {
      change_link(*client, ConnectionState::Error, [&] { events.event("gateway:error", text); });
    }
  }

  // The write is claimed as soon as it is decided, before a spawned flush starts: no second write
  // can begin meanwhile, and no sender's thread writes past it.
  void begin_write() {
    writing = true;
    wire->set_writing(true);
  }
  void end_write() {
    writing = false;
    wire->set_writing(false);
  }

  // As much of `out` as the socket takes at once, without waiting; a failure is left for the write
  // that follows to report.
  std::size_t write_now(std::string_view out) {
    ssize_t n =
        ::send(wire->stream().socket().native_handle(), out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > 0 ? std::size_t(n) : 0;
  }

  // Writes everything encoded so far (queued texts, pongs, a close), then, once the task has
  // ended, closes the socket. Called after begin_write().
  net::awaitable<void> flush() {
    while (wire->has_output()) {
      std::string out = wire->take_output();
      const std::size_t taken = write_now(out);
      beast::error_code ec;
      if (taken < out.size()) {
        // The socket is full: the peer is not keeping up. Senders that find the queue full meanwhile
        // are answered at once rather than held until it reads again.
        queue->set_stalled(true);
        co_await net::async_write(wire->stream(), net::buffer(out.data() + taken, out.size() - taken),
                                  net::redirect_error(net::use_awaitable, ec));
        queue->set_stalled(false);
      }
      if (ec) {
        end_write();
        if (!ended) {
          // Reported like a read error: left as it was, the state would say "Authenticated" while
          // every send fails, and connecting again would answer "already connected".
          log::error(log::gateway_module, "Write error: {}", ec.message());
          end(End::WriteError, ec.message());
        }
        close_socket();
        co_return;
      }
      if (drain_waiters > 0) drained->cancel();
    }
    end_write();
    if (ended) close_socket();
  }
  static net::awaitable<void> flush_loop(std::shared_ptr<Task> self) { co_await self->flush(); }

  // Replies the decoder queued while no write was under way.
  void kick_write() {
    if (!writing && !ended && wire->has_output()) {
      begin_write();
      net::co_spawn(wire->stream().get_executor(), flush_loop(shared_from_this()), net::detached);
    }
  }

  // Each loop holds the task through its own argument, taken when the coroutine is made.
  static net::awaitable<void> read_loop(std::shared_ptr<Task> self) { co_await self->read_frames(); }
  static net::awaitable<void> write_loop(std::shared_ptr<Task> self) { co_await self->write_frames(); }

  net::awaitable<void> read_frames() {
    // Messages that arrived with the hello are handled first, in their order.
    wire->set_handler([this](MessageKind kind, std::string_view data) { on_message(kind, data); });
    for (;;) {
      if (ended) co_return;
      if (wire->ended()) {
        if (wire->failure()) {
          log::error(log::gateway_module, "WebSocket error: {}", *wire->failure());
          end(End::ReadError, *wire->failure());
        }
        co_return;
      }
      kick_write();
      co_await wait_for_room();
      co_await wait_for_output_room();
      if (ended) co_return;
      beast::error_code ec = co_await wire->read_some();
      if (ended || wire->ended()) continue;
      if (ec) {
        log::error(log::gateway_module, "WebSocket error: {}", ec.message());
        end(End::ReadError, ec.message());
        co_return;
      }
    }
  }

  // While the page's queue is past its mark, the socket is left unread: the kernel's buffers fill
  // and TCP holds the gateway back, so nothing is dropped and memory stays bounded. Responses in
  // the reads already made were routed to their waiters as they were read.
  net::awaitable<void> wait_for_room() {
    auto strand = wire->stream().get_executor();
    std::weak_ptr<Task> weak = weak_from_this();
    if (events.has_room([weak, strand] {
          net::post(strand, [weak] {
            if (auto self = weak.lock()) {
              self->paused = false;
              if (self->resume_timer) self->resume_timer->cancel();
            }
          });
        }))
      co_return;
    paused = true;
    if (!resume_timer) resume_timer.emplace(strand);
    while (paused && !ended) {
      resume_timer->expires_at(net::steady_timer::time_point::max());
      beast::error_code ec;
      co_await resume_timer->async_wait(net::redirect_error(net::use_awaitable, ec));
    }
  }

  // Only a write in flight leaves output unsent: the next write takes all of it.
  net::awaitable<void> wait_for_output_room() {
    if (wire->unsent_bytes() <= max_unsent_bytes) co_return;
    if (!drained) {
      drained.emplace(wire->stream().get_executor());
      drained->expires_at(net::steady_timer::time_point::max());
    }
    ++drain_waiters;
    while (!ended && wire->unsent_bytes() > max_unsent_bytes) {
      beast::error_code ec;
      co_await drained->async_wait(net::redirect_error(net::use_awaitable, ec));
    }
    --drain_waiters;
  }

  net::awaitable<void> write_frames() {
    for (;;) {
      co_await wait_for_output_room();
      if (ended) co_return;
      std::optional<std::string> text = co_await queue->receive();
      if (ended) co_return;
      if (!text) {
        // Every sender has gone, and what they queued went out.
        let_go();
        co_return;
      }
      wire->queue_text(*text);
      // Frames queued meanwhile go out in the same write, up to the output's bound.
      for (std::string more; wire->unsent_bytes() <= max_unsent_bytes && queue->try_take(more);)
        wire->queue_text(more);
      // A write already under way (a pong) takes these along.
      if (!writing) {
        begin_write();
        co_await flush();
      }
    }
  }
};
}  // namespace

void start_connection_task(EventSink events, std::shared_ptr<GatewayClient> client,
                           std::unique_ptr<Wire> wire, std::shared_ptr<FrameQueue> queue) {
  auto task = std::make_shared<Task>();
  task->events = std::move(events);
  task->client = std::move(client);
  task->wire = std::move(wire);
  task->queue = std::move(queue);
  auto strand = task->wire->stream().get_executor();
  task->queue->attach(strand);
  // A sender's thread writes its text itself while nothing else waits to be written; what the
  // socket did not take at once is left to the strand.
  task->wire->open_output();
  task->queue->set_direct([weak = std::weak_ptr<Task>(task), strand](const std::string& text) {
    // This runs under the queue's lock with the way still open, so the task has not ended (its end
    // closes the way under that lock first) and its loops still own it: this thread never lets go of
    // the last owner.
    auto self = weak.lock();
    if (!self) return false;
    switch (self->wire->send_now(text)) {
      case Wire::SendNow::Refused:
        return false;
      case Wire::SendNow::Sent:
        return true;
      case Wire::SendNow::Partly:
        break;
    }
    net::post(strand, [self] { self->kick_write(); });
    return true;
  });
  net::co_spawn(strand, Task::read_loop(task), net::detached);
  net::co_spawn(strand, Task::write_loop(task), net::detached);
}

}  // namespace ulmaro
