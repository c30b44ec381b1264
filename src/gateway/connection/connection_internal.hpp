// What the connect and the connection task share inside the gateway client.
#pragma once

#include <memory>
#include <utility>

#include "base/event_sink.hpp"
#include "gateway/connection/gateway_client.hpp"
#include "gateway/connection/wire.hpp"

namespace ulmaro {

// Takes over a handshaken socket (whose executor is a strand of its own) and runs until it ends,
// sending its events to its own copy of the sink.
void start_connection_task(EventSink events, std::shared_ptr<GatewayClient> client,
                           std::unique_ptr<Wire> wire, std::shared_ptr<FrameQueue> queue);

}  // namespace ulmaro
