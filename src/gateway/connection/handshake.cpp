/*
 * Makes both WebSocket handshake values with GLib: a base64 key from 16 random bytes, and the
 * accept value the server derives from that key.
 */
#include "gateway/connection/handshake.hpp"

#include <glib.h>

#include <array>
#include <cstdint>
#include <memory>

#include "base/random.hpp"
#include "base/sys.hpp"

namespace ulmaro {

Result<std::string> websocket_key() {
  std::array<std::uint8_t, 16> nonce{};
  // A failing random source returns its error, so no key is ever built from the zeroed array.
  if (auto filled = random_fill(nonce); !filled) return error(filled.error());
  // 16 bytes encode to 24 base64 characters.
  return base64_encode({reinterpret_cast<const char*>(nonce.data()), nonce.size()});
}

std::string websocket_accept(std::string_view key) {
  static constexpr std::string_view guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sha1(g_checksum_new(G_CHECKSUM_SHA1),
                                                              g_checksum_free);
  g_checksum_update(sha1.get(), reinterpret_cast<const guchar*>(key.data()), static_cast<gssize>(key.size()));
  g_checksum_update(sha1.get(), reinterpret_cast<const guchar*>(guid.data()),
                    static_cast<gssize>(guid.size()));
  std::array<guint8, 20> digest{};
  // GLib reads this as the buffer's size and writes back the digest's size, which is 20 bytes for
  // SHA-1, giving 28 base64 characters.
  gsize length = digest.size();
  g_checksum_get_digest(sha1.get(), digest.data(), &length);
  return base64_encode({reinterpret_cast<const char*>(digest.data()), length});
}

}  // namespace ulmaro
