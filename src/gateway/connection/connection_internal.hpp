// What the connect and the connection task share inside the gateway client.
#pragma once

#include <utility>

#include <memory>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "app/app.hpp"
#include "gateway/connection/gateway_client.hpp"

namespace ulmaro {

using WsStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;


// Where a connection task sends its events: copies of the application's sinks.
struct EventSinks {
  EmitFn emit;
  EmitTextFn emit_text;
  void event(std::string_view name, const nlohmann::json& payload) const {
    if (emit) emit(name, payload);
  }
  void event_text(std::string_view name, std::string_view text) const;
};

// Takes over a handshaken socket (whose executor is a strand of its own) and runs until it ends.
void start_connection_task(EventSinks sinks, std::shared_ptr<GatewayClient> client,
                           std::unique_ptr<WsStream> ws, std::shared_ptr<FrameQueue> queue);

}  // namespace ulmaro
