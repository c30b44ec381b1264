#include "gateway/connection/wire.hpp"

#include <simdjson.h>
#include <sys/socket.h>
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
#include <cstdlib>
#include <cstring>
#include <new>

#include "gateway/connection/handshake.hpp"

namespace ulmaro {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// One read takes what the socket has, up to this: a burst of small frames is decoded in one go.
constexpr std::size_t read_buffer_bytes = 256 * 1024;

// The handler may read this far past the end of a message (a JSON parser's padding).
constexpr std::size_t kPadding = 64;

enum Opcode : std::uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// The close codes a peer may send: RFC 6455's (7.4) and the three registered with IANA since, 1012
// "service restart" (the gateway's own when it restarts, say for a new agent), 1013 and 1014. 1004 to
// 1006 and 1015 never travel in a close frame.
bool valid_close_code(std::uint16_t code) {
  return (code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006) ||
         (code >= 3000 && code <= 4999);
}

}  // namespace

// The C callbacks, each forwarding to the wire it was registered with.
struct WireCallbacks {
  static Wire& of(void* user) { return *static_cast<Wire*>(user); }

  // Only wslay's encoder is used: nothing is ever read through it.
  static ssize_t recv(wslay_event_context* ctx, std::uint8_t*, std::size_t, int, void*) {
    wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
    return -1;
  }
  // Encoded bytes go to the output text; the socket write is the connection's.
  static ssize_t send(wslay_event_context*, const std::uint8_t* data, std::size_t len, int, void* user) {
    of(user).out_.append(reinterpret_cast<const char*>(data), len);
    return static_cast<ssize_t>(len);
  }
  // Masking keys come from the kernel's generator a few hundred at a time: one system call per
  // frame was a measurable part of a request's cost.
  static int genmask(wslay_event_context*, std::uint8_t* buf, std::size_t len, void* user) {
    Wire& w = of(user);
    for (std::size_t i = 0; i < len; ++i) {
      if (w.mask_used_ == w.mask_pool_.size()) {
        arc4random_buf(w.mask_pool_.data(), w.mask_pool_.size());
        w.mask_used_ = 0;
      }
      buf[i] = w.mask_pool_[w.mask_used_++];
    }
    return 0;
  }
};

Wire::Wire(const net::any_io_executor& strand) : stream_(strand), in_(read_buffer_bytes) {
  wslay_event_callbacks callbacks{};
  callbacks.recv_callback = WireCallbacks::recv;
  callbacks.send_callback = WireCallbacks::send;
  callbacks.genmask_callback = WireCallbacks::genmask;
  if (wslay_event_context_client_init(&ctx_, &callbacks, this) != 0) throw std::bad_alloc();
}

Wire::~Wire() { wslay_event_context_free(ctx_); }

net::awaitable<std::optional<std::string>> Wire::upgrade(const std::string& host, const std::string& target) {
  auto key = websocket_key();
  if (!key) co_return key.error();
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, host);
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::sec_websocket_key, *key);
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
  const std::string accept = websocket_accept(*key);
  if (res.result() != http::status::switching_protocols || res.version() < 11 ||
      !http::token_list(res[http::field::connection]).exists("upgrade") ||
      !beast::iequals(res[http::field::upgrade], "websocket") ||
      res[http::field::sec_websocket_accept] != accept)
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
  // What is left is at most a frame header cut by the end of the last read: it moves to the front.
  std::size_t left = in_end_ - in_begin_;
  if (left > 0 && in_begin_ > 0) std::memmove(in_.data(), in_.data() + in_begin_, left);
  in_begin_ = 0;
  in_end_ = left;
  boost::system::error_code ec;
  std::size_t n = co_await stream_.async_read_some(net::buffer(in_.data() + in_end_, in_.size() - in_end_),
                                                   net::redirect_error(net::use_awaitable, ec));
  in_end_ += n;
  if (n > 0) decode();
  co_return ec;
}

// Frames are decoded here rather than by wslay, whose check of text runs a byte at a time: a text
// message is checked once it is whole, with SIMD. Payloads are taken as they arrive, so a read
// leaves at most a cut header behind.
void Wire::decode() {
  while (!ended()) {
    if (!in_frame_) {
      if (!read_header()) break;
      // A whole one-frame message in the buffer, with the handler's padding behind it, is handed
      // on where it lies.
      std::size_t end = in_begin_ + frame_left_;
      if (frame_fin_ && frame_opcode_ != kContinuation && !(frame_opcode_ & 0x8) && end <= in_end_ &&
          in_.size() - end >= kPadding) {
        std::string_view data(in_.data() + in_begin_, frame_left_);
        in_begin_ = end;
        in_frame_ = in_message_ = false;
        finish_message(frame_opcode_ == kText ? MessageKind::Text : MessageKind::Binary, data);
        continue;
      }
      if (!(frame_opcode_ & 0x8)) msg_.reserve(msg_.size() + frame_left_ + kPadding);
    }
    std::size_t n = std::min<std::uint64_t>(frame_left_, in_end_ - in_begin_);
    std::string& into = frame_opcode_ & 0x8 ? control_ : msg_;
    into.append(in_.data() + in_begin_, n);
    in_begin_ += n;
    frame_left_ -= n;
    if (frame_left_ > 0) break;  // the rest comes with the next read
    in_frame_ = false;
    if (frame_opcode_ & 0x8) {
      control_frame();
    } else if (frame_fin_) {
      in_message_ = false;
      finish_message(msg_kind_, msg_);
    }
  }
  // Replies queued meanwhile (a pong, the close that confirms or reports) are encoded now.
  std::lock_guard lk(out_mu_);
  if (wslay_event_want_write(ctx_)) wslay_event_send(ctx_);
}

bool Wire::read_header() {
  const auto* p = reinterpret_cast<const std::uint8_t*>(in_.data() + in_begin_);
  std::size_t have = in_end_ - in_begin_;
  if (have < 2) return false;
  const std::uint8_t opcode = p[0] & 0x0f, length7 = p[1] & 0x7f;
  const bool fin = (p[0] & 0x80) != 0;
  // Reserved bits, a mask (the gateway's frames never have one), an unknown opcode, or a control
  // frame that is fragmented or long break the protocol; so do misplaced fragments.
  bool broken = (p[0] & 0x70) || (p[1] & 0x80);
  if (opcode & 0x8)
    broken = broken || (opcode != kClose && opcode != kPing && opcode != kPong) || !fin || length7 > 125;
  else
    broken = broken || opcode > kBinary || (opcode == kContinuation) != in_message_;
  if (broken) {
    fail("WebSocket protocol violation", WSLAY_CODE_PROTOCOL_ERROR);
    return false;
  }
  std::size_t header = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0);
  if (have < header) return false;
  std::uint64_t length = length7;
  if (length7 >= 126) {
    length = 0;
    for (std::size_t i = 2; i < header; ++i) length = length << 8 | p[i];
  }
  if (!(opcode & 0x8)) {
    if (opcode != kContinuation) {
      msg_.clear();
      msg_kind_ = opcode == kText ? MessageKind::Text : MessageKind::Binary;
    }
    if (length > max_message_bytes - msg_.size()) {
      fail("message too big", WSLAY_CODE_MESSAGE_TOO_BIG);
      return false;
    }
    in_message_ = true;
  } else {
    control_.clear();
  }
  in_begin_ += header;
  frame_left_ = length;
  frame_opcode_ = opcode;
  frame_fin_ = fin;
  in_frame_ = true;
  return true;
}

void Wire::finish_message(MessageKind kind, std::string_view data) {
  if (kind == MessageKind::Text && !simdjson::validate_utf8(data.data(), data.size()))
    return fail("invalid UTF-8 in a text message", WSLAY_CODE_INVALID_FRAME_PAYLOAD_DATA);
  deliver(kind, data);
}

void Wire::control_frame() {
  const auto* data = reinterpret_cast<const std::uint8_t*>(control_.data());
  if (frame_opcode_ == kPing) {
    std::lock_guard lk(out_mu_);
    pong_.assign(control_);
    pong_due_ = true;
    return;
  }
  if (frame_opcode_ != kClose) return;
  std::uint16_t code = 0;
  std::string_view reason;
  if (control_.size() == 1) return fail("WebSocket protocol violation", WSLAY_CODE_PROTOCOL_ERROR);
  if (control_.size() >= 2) {
    code = std::uint16_t(data[0] << 8 | data[1]);
    reason = std::string_view(control_).substr(2);
    if (!valid_close_code(code)) return fail("WebSocket protocol violation", WSLAY_CODE_PROTOCOL_ERROR);
    if (!simdjson::validate_utf8(reason.data(), reason.size()))
      return fail("invalid UTF-8 in a text message", WSLAY_CODE_INVALID_FRAME_PAYLOAD_DATA);
  }
  close_received_ = true;
  {
    // The close that confirms carries the gateway's own code.
    std::lock_guard lk(out_mu_);
    encode_pong();
    wslay_event_queue_close(ctx_, code, nullptr, 0);
    wslay_event_shutdown_read(ctx_);
  }
  deliver(MessageKind::Close, reason);
}

bool Wire::ended() const { return failure_ || close_received_; }

bool Wire::close_received() const { return close_received_; }

// The pong waiting since the last write goes out ahead of what is encoded after it.
void Wire::encode_pong() {
  if (!pong_due_) return;
  pong_due_ = false;
  wslay_event_msg pong{WSLAY_PONG, reinterpret_cast<const std::uint8_t*>(pong_.data()), pong_.size()};
  if (wslay_event_queue_msg(ctx_, &pong) == 0) wslay_event_send(ctx_);
}

void Wire::encode_text(std::string_view text) {
  encode_pong();
  wslay_event_msg msg{WSLAY_TEXT_FRAME, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  if (wslay_event_queue_msg(ctx_, &msg) == 0) wslay_event_send(ctx_);
}

void Wire::queue_text(std::string_view text) {
  std::lock_guard lk(out_mu_);
  encode_text(text);
}

void Wire::queue_close(std::uint16_t code) {
  std::lock_guard lk(out_mu_);
  encode_pong();
  wslay_event_queue_close(ctx_, code, nullptr, 0);
  wslay_event_shutdown_read(ctx_);
}

bool Wire::has_output() {
  std::lock_guard lk(out_mu_);
  // A reply the decoder queued from inside a message's handling is encoded here.
  if (wslay_event_want_write(ctx_)) wslay_event_send(ctx_);
  return !out_.empty() || pong_due_;
}

std::string Wire::take_output() {
  std::lock_guard lk(out_mu_);
  encode_pong();
  if (wslay_event_want_write(ctx_)) wslay_event_send(ctx_);
  return std::exchange(out_, std::string());
}

std::size_t Wire::unsent_bytes() const {
  std::lock_guard lk(out_mu_);
  return out_.size() + (pong_due_ ? pong_.size() : 0);
}

void Wire::open_output() {
  std::lock_guard lk(out_mu_);
  fd_ = stream_.socket().native_handle();
}

void Wire::set_writing(bool writing) {
  std::lock_guard lk(out_mu_);
  writing_ = writing;
}

void Wire::close_output() {
  std::lock_guard lk(out_mu_);
  fd_ = -1;
}

Wire::SendNow Wire::send_now(std::string_view text) {
  std::lock_guard lk(out_mu_);
  if (fd_ < 0 || writing_ || !out_.empty() || pong_due_) return SendNow::Refused;
  encode_text(text);
  if (out_.empty()) return SendNow::Sent;  // refused by the encoder: a close went out before it
  ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n == ssize_t(out_.size())) {
    out_.clear();
    return SendNow::Sent;
  }
  // The rest, or all of it after a failure (whose write on the strand then reports it), is left
  // for the strand.
  if (n > 0) out_.erase(0, std::size_t(n));
  return SendNow::Partly;
}

void Wire::fail(std::string text, std::uint16_t code) {
  failure_ = std::move(text);
  std::lock_guard lk(out_mu_);
  encode_pong();
  wslay_event_queue_close(ctx_, code, nullptr, 0);
  wslay_event_shutdown_read(ctx_);
}

// The handler may read up to kPadding bytes past the end of the view: a joined message has that
// room reserved behind it, one handed on from the read buffer has it there.
void Wire::deliver(MessageKind kind, std::string_view data) {
  if (stopped_) return;
  if (handler_) {
    handler_(kind, data);
  } else {
    held_.emplace_back(kind, std::string(data));
  }
}

}  // namespace ulmaro
