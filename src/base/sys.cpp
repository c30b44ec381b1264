/*
 * Small host helpers: error texts built from errno values, padded Base64, and environment lookup.
 */
#include "base/sys.hpp"

#include <cstdlib>
#include <cstring>

namespace ulmaro {

std::string sys_error(int err) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  // The number is appended after the system's message, e.g. 2 gives "No such file or directory (os
  // error 2)".
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four output characters for every three input bytes, rounded up, so 2 bytes reserve 4.
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One or two leftover bytes are zero-filled to 24 bits. For "Ma", v = 0x4D6100, giving indices
  // 19, 22 and 4, so the output is "TWE=".
  if (n - i == 1) {
    unsigned v = p[i] << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

const char* env_or_null(const char* name) { return std::getenv(name); }

}  // namespace ulmaro
