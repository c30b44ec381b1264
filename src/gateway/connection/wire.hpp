// The gateway socket after the HTTP upgrade: WebSocket frames decoded from large reads,
// every complete message of a read handed to one handler inline, in order. Beast does only the
// upgrade; its WebSocket stream reads through a small fixed buffer and costs a composed operation
// per frame, which made the frames, not the gateway, the limit.
#pragma once

// clang-format off
#include <utility>  // Asio 1.74's awaitable.hpp uses std::exchange without including it
// clang-format on

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct wslay_event_context;

namespace ulmaro {

enum class MessageKind { Text, Binary, Close };

class Wire {
 public:
  // Larger messages end the connection (agent files travel as one frame).
  static constexpr std::size_t max_message_bytes = std::size_t(64) << 20;

  explicit Wire(const boost::asio::any_io_executor& strand);
  ~Wire();
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  boost::beast::tcp_stream& stream() { return stream_; }

  // The client's HTTP upgrade on the connected stream. Bytes that came with the response are kept
  // as the first bytes of the frames. An error names what went wrong.
  boost::asio::awaitable<std::optional<std::string>> upgrade(const std::string& host,
                                                             const std::string& target);

  // Receives every complete message (text and binary joined from their fragments, a close as its
  // reason) inline during decoding. Without a handler, messages are held in order and handed to the
  // next handler set.
  using Handler = std::function<void(MessageKind, std::string_view)>;
  void set_handler(Handler h);
  // The oldest held message, for reading one at a time without a handler.
  std::optional<std::pair<MessageKind, std::string>> take_held();

  // One read from the socket (as much as it has, up to the buffer), then every complete message
  // in it. An error when the socket failed or ended; check ended() first: a close or a broken
  // frame seen in the same read wins.
  boost::asio::awaitable<boost::system::error_code> read_some();
  // Decodes bytes already buffered (those left over by the upgrade).
  void decode();

  // Reading is over: the gateway's close message arrived, or a frame broke the protocol (then
  // failure() says how and a close with the matching code is queued for the gateway).
  bool ended() const;
  bool close_received() const;
  const std::optional<std::string>& failure() const { return failure_; }
  // Stops the handler being called for the rest of the bytes of the present read.
  void stop() { stopped_ = true; }

  // Outgoing: a text message, masked as a client must; pings answered and closes confirmed by the
  // decoder queue their replies here too. take_output() hands over every encoded byte.
  void queue_text(std::string_view text);
  // Our close message with `code`, after what is queued; nothing is read after it.
  void queue_close(std::uint16_t code);
  bool has_output();
  std::string take_output();
  // What is waiting for the next write: encoded bytes, and the pong not yet encoded.
  std::size_t unsent_bytes() const;

  // Writing from other threads. The output side (the encoder, what waits for a write) has a lock of
  // its own, so that a sender's thread can write a text itself while the connection is idle: one
  // wake-up of the connection's thread less per request. open_output() allows it once the
  // connection's loops run; set_writing() marks the strand's own writes; close_output() ends it
  // before the socket closes.
  void open_output();
  void set_writing(bool writing);
  void close_output();
  // Refused while anything else waits to be written or a write is under way (the text must then
  // queue behind it); Partly when the socket took only part (or failed): the strand writes the rest.
  enum class SendNow { Refused, Sent, Partly };
  SendNow send_now(std::string_view text);

 private:
  friend struct WireCallbacks;
  // Takes the next frame's header when the buffer holds all of it; false otherwise or when it
  // breaks the protocol (then failure_ is set).
  bool read_header();
  void finish_message(MessageKind kind, std::string_view data);
  void control_frame();
  void fail(std::string text, std::uint16_t code);
  void deliver(MessageKind kind, std::string_view data);
  // These two need out_mu_ held.
  void encode_pong();
  void encode_text(std::string_view text);

  boost::beast::tcp_stream stream_;
  wslay_event_context* ctx_ = nullptr;
  std::vector<char> in_;  // the read buffer: [in_begin_, in_end_) not yet given to the decoder
  std::size_t in_begin_ = 0, in_end_ = 0;
  // The frame being decoded: its opcode, FIN bit and payload bytes still to come.
  bool in_frame_ = false;
  std::uint8_t frame_opcode_ = 0;
  bool frame_fin_ = false;
  std::uint64_t frame_left_ = 0;
  bool in_message_ = false;  // a fragmented data message is being joined
  std::string msg_;          // the data message being joined
  MessageKind msg_kind_ = MessageKind::Text;
  std::string control_;  // the control frame being read (at most 125 bytes)
  bool close_received_ = false;
  bool stopped_ = false;
  std::optional<std::string> failure_;
  // Held for everything below; the decoder takes it only for the replies it queues.
  mutable std::mutex out_mu_;
  int fd_ = -1;  // the socket for send_now(), while open_output() allows it
  bool writing_ = false;
  std::string out_;
  // Only the latest ping is answered: a peer that pings faster than it reads finds one pong
  // waiting, whatever it sent, rather than one per ping.
  std::string pong_;
  bool pong_due_ = false;
  std::array<std::uint8_t, 1024> mask_pool_{};
  std::size_t mask_used_ = mask_pool_.size();
  Handler handler_;
  std::deque<std::pair<MessageKind, std::string>> held_;
};

}  // namespace ulmaro
