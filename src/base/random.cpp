/*
 * Fills byte buffers from the kernel's getrandom call and builds version-4 UUIDs from sixteen such
 * bytes. random_uuid_hex passes on random_fill's error text unchanged.
 */
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "base/sys.hpp"

namespace ulmaro {

Result<void> random_fill(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    // getrandom may return fewer bytes than asked, so the loop asks again for the rest. An
    // interrupted call (EINTR) is retried instead of failing.
    ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(sys_error(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::string> random_uuid_hex() {
  std::uint8_t b[16];
  if (auto filled = random_fill(b); !filled) return error(filled.error());
  b[6] = (b[6] & 0x0F) | 0x40;  // version 4
  b[8] = (b[8] & 0x3F) | 0x80;  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // Each byte becomes two digits, high nibble first, so 0xAB gives "ab" and the result is always
  // 32 characters.
  for (auto x : b) {
    out += hex[x >> 4];
    out += hex[x & 15];
  }
  return out;
}

}  // namespace ulmaro
