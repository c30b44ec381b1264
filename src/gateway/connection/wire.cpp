#include "gateway/connection/wire.hpp"

#include <wslay/wslay.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/version.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ulmaro {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// One read takes what the socket has, up to this: a burst of small frames is decoded in one go.
constexpr std::size_t read_buffer_bytes = 256 * 1024;

bool is_data(std::uint8_t opcode) {
  return opcode == WSLAY_TEXT_FRAME || opcode == WSLAY_BINARY_FRAME || opcode == WSLAY_CONTINUATION_FRAME;
}

std::string close_text(std::uint16_t code) {
  switch (code) {
    case WSLAY_CODE_INVALID_FRAME_PAYLOAD_DATA:
      return "invalid UTF-8 in a text message";
    case WSLAY_CODE_MESSAGE_TOO_BIG:
      return "message too big";
    default:
      return "WebSocket protocol violation";
  }
}

}  // namespace

// The C callbacks, each forwarding to the wire it was registered with.
struct WireCallbacks {
  static Wire& of(void* user) { return *static_cast<Wire*>(user); }

  static ssize_t recv(wslay_event_context* ctx, std::uint8_t* buf, std::size_t len, int, void* user) {
    std::ptrdiff_t n = of(user).fill(buf, len);
    if (n == 0) {
      wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
      return -1;
    }
    return n;
  }
  // Encoded bytes go to the output text; the socket write is the connection's.
  static ssize_t send(wslay_event_context*, const std::uint8_t* data, std::size_t len, int, void* user) {
    of(user).out_.append(reinterpret_cast<const char*>(data), len);
    return static_cast<ssize_t>(len);
  }
  static int genmask(wslay_event_context*, std::uint8_t* buf, std::size_t len, void*) {
    arc4random_buf(buf, len);
    return 0;
  }
  static void frame_start(wslay_event_context*, const wslay_event_on_frame_recv_start_arg* arg, void* user) {
    of(user).frame_start(arg->opcode, arg->payload_length, arg->fin != 0);
  }
  static void frame_chunk(wslay_event_context*, const wslay_event_on_frame_recv_chunk_arg* arg, void* user) {
    of(user).frame_chunk(arg->data, arg->data_length);
  }
  static void message(wslay_event_context*, const wslay_event_on_msg_recv_arg* arg, void* user) {
    of(user).message(arg->opcode, arg->msg, arg->msg_length);
  }
};

Wire::Wire(const net::any_io_executor& strand) : stream_(strand), in_(read_buffer_bytes) {
  wslay_event_callbacks callbacks{};
  callbacks.recv_callback = WireCallbacks::recv;
  callbacks.send_callback = WireCallbacks::send;
  callbacks.genmask_callback = WireCallbacks::genmask;
  callbacks.on_frame_recv_start_callback = WireCallbacks::frame_start;
  callbacks.on_frame_recv_chunk_callback = WireCallbacks::frame_chunk;
  callbacks.on_msg_recv_callback = WireCallbacks::message;
  if (wslay_event_context_client_init(&ctx_, &callbacks, this) != 0) throw std::bad_alloc();
  // Data messages are joined here (one reused buffer, no allocation per frame); wslay checks each
  // frame's declared length against the limit before its payload is read.
  wslay_event_config_set_no_buffering(ctx_, 1);
  wslay_event_config_set_max_recv_msg_length(ctx_, max_message_bytes);
}

Wire::~Wire() { wslay_event_context_free(ctx_); }

net::awaitable<std::optional<std::string>> Wire::upgrade(const std::string& host, const std::string& target) {
  beast::websocket::detail::sec_ws_key_type key;
  beast::websocket::detail::make_sec_ws_key(key);
  const beast::string_view key_text(key.data(), key.size());
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, host);
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::sec_websocket_key, key_text);
  req.set(http::field::sec_websocket_version, "13");
  req.set(http::field::user_agent, BOOST_BEAST_VERSION_STRING);
  beast::error_code ec;
  co_await http::async_write(stream_, req, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return ec.message();

  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024);
  co_await http::async_read(stream_, buf, parser, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return ec.message();
  const auto& res = parser.get();
  beast::websocket::detail::sec_ws_accept_type accept;
  beast::websocket::detail::make_sec_ws_accept(accept, key_text);
  if (res.result() != http::status::switching_protocols || res.version() < 11 ||
      !http::token_list(res[http::field::connection]).exists("upgrade") ||
      !beast::iequals(res[http::field::upgrade], "websocket") ||
      res[http::field::sec_websocket_accept] != beast::string_view(accept.data(), accept.size()))
    co_return std::string("The WebSocket handshake was declined by the remote peer");

  // The gateway may send its first frame in the same segment as the response.
  std::size_t left = buf.size();
  if (left > in_.size()) in_.resize(left);
  std::memcpy(in_.data(), buf.data().data(), left);
  in_begin_ = 0;
  in_end_ = left;
  co_return std::nullopt;
}

void Wire::set_handler(Handler h) {
  handler_ = std::move(h);
  // Held messages keep their order ahead of anything decoded later. A scratch copy with room after
  // it: the handler may read a little past the end (see deliver).
  std::string scratch;
  while (handler_ && !held_.empty() && !stopped_) {
    auto [kind, data] = std::move(held_.front());
    held_.pop_front();
    scratch.reserve(data.size() + 64);
    scratch.assign(data);
    handler_(kind, scratch);
  }
}

std::optional<std::pair<MessageKind, std::string>> Wire::take_held() {
  if (held_.empty()) return std::nullopt;
  auto m = std::move(held_.front());
  held_.pop_front();
  return m;
}

net::awaitable<boost::system::error_code> Wire::read_some() {
  if (in_begin_ == in_end_) in_begin_ = in_end_ = 0;
  boost::system::error_code ec;
  std::size_t n = co_await stream_.async_read_some(net::buffer(in_.data() + in_end_, in_.size() - in_end_),
                                                   net::redirect_error(net::use_awaitable, ec));
  in_end_ += n;
  if (n > 0) decode();
  co_return ec;
}

void Wire::decode() {
  if (ended()) return;
  int rv = wslay_event_recv(ctx_);
  // Replies the decoder queued (a pong, the close that confirms or reports) are encoded now.
  if (wslay_event_want_write(ctx_)) wslay_event_send(ctx_);
  if (failure_) return;
  if (rv != 0) {
    failure_ = rv == WSLAY_ERR_NOMEM ? "out of memory" : "WebSocket protocol violation";
  } else if (!wslay_event_get_read_enabled(ctx_) && !wslay_event_get_close_received(ctx_)) {
    failure_ = close_text(wslay_event_get_status_code_sent(ctx_));
  }
}

bool Wire::ended() const { return failure_ || !wslay_event_get_read_enabled(ctx_); }

bool Wire::close_received() const { return wslay_event_get_close_received(ctx_) != 0; }

void Wire::queue_text(std::string_view text) {
  wslay_event_msg msg{WSLAY_TEXT_FRAME, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  if (wslay_event_queue_msg(ctx_, &msg) == 0) wslay_event_send(ctx_);
}

bool Wire::has_output() {
  // A reply the decoder queued from inside a message's handling is encoded here.
  if (wslay_event_want_write(ctx_)) wslay_event_send(ctx_);
  return !out_.empty();
}

std::string Wire::take_output() { return std::exchange(out_, std::string()); }

std::ptrdiff_t Wire::fill(std::uint8_t* buf, std::size_t len) {
  std::size_t n = std::min(len, in_end_ - in_begin_);
  std::memcpy(buf, in_.data() + in_begin_, n);
  in_begin_ += n;
  return static_cast<std::ptrdiff_t>(n);
}

void Wire::frame_start(std::uint8_t opcode, std::uint64_t payload_length, bool) {
  frame_is_data_ = is_data(opcode);
  if (!frame_is_data_ || failure_) return;
  if (opcode != WSLAY_CONTINUATION_FRAME) {
    msg_.clear();
    msg_kind_ = opcode == WSLAY_TEXT_FRAME ? MessageKind::Text : MessageKind::Binary;
  }
  if (payload_length > max_message_bytes - msg_.size())
    return fail("message too big", WSLAY_CODE_MESSAGE_TOO_BIG);
  msg_.reserve(msg_.size() + payload_length + 64);
}

void Wire::frame_chunk(const std::uint8_t* data, std::size_t len) {
  if (frame_is_data_ && !failure_) msg_.append(reinterpret_cast<const char*>(data), len);
}

void Wire::message(std::uint8_t opcode, const std::uint8_t* data, std::size_t len) {
  if (failure_) return;
  if (opcode == WSLAY_TEXT_FRAME || opcode == WSLAY_BINARY_FRAME) {
    deliver(msg_kind_, msg_);
  } else if (opcode == WSLAY_CONNECTION_CLOSE) {
    std::string_view reason;
    if (len >= 2) reason = std::string_view(reinterpret_cast<const char*>(data) + 2, len - 2);
    deliver(MessageKind::Close, reason);
  }
}

void Wire::fail(std::string text, std::uint16_t code) {
  failure_ = std::move(text);
  wslay_event_queue_close(ctx_, code, nullptr, 0);
  wslay_event_shutdown_read(ctx_);
}

// The handler may read up to 64 bytes past the end of the view (a JSON parser's padding): the
// joined message always has that room reserved behind it.
void Wire::deliver(MessageKind kind, std::string_view data) {
  if (stopped_) return;
  if (handler_) {
    handler_(kind, data);
  } else {
    held_.emplace_back(kind, std::string(data));
  }
}

}  // namespace ulmaro
