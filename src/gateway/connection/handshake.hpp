// The two values of a WebSocket opening handshake (RFC 6455 4.1, 4.2.2).
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ulmaro {

// A fresh Sec-WebSocket-Key: 16 bytes from the kernel's random source, base64-encoded.
Result<std::string> websocket_key();

// The Sec-WebSocket-Accept a server must answer to `key`: base64 of the SHA-1 of the key and the
// protocol's fixed GUID.
std::string websocket_accept(std::string_view key);

}  // namespace ulmaro
