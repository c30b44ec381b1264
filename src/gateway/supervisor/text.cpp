/*
 * Turns arbitrary bytes from outside tools into valid UTF-8, matching the longest well-formed
 * sequence at each position and replacing undecodable bytes one at a time, then trims the result.
 */
#include "gateway/supervisor/text.hpp"

#include "base/text.hpp"

namespace ulmaro {

std::string utf8_lossy(std::string_view bytes) {
  if (is_utf8(bytes)) return std::string(bytes);
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // The longest well-formed sequence starting here, at most four bytes.
    std::size_t n = 0;
    for (std::size_t k = 1; k <= 4 && i + k <= bytes.size(); ++k)
      if (is_utf8(bytes.substr(i, k))) n = k;
    // Example: bytes 'A', 0xC3, 'B' give 'A'; 0xC3 and 0xC3 'B' both fail, so one U+FFFD stands
    // for 0xC3 and decoding resumes at 'B'.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string trim_text(std::string_view bytes) { return std::string(trim_unicode_space(utf8_lossy(bytes))); }

}  // namespace ulmaro
