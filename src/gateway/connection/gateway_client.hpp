// The one shared handle to the gateway connection, held as application state.
#pragma once

namespace ulmaro {

struct GatewayClient {};

}  // namespace ulmaro
