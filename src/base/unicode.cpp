/*
 * Decodes UTF-8 one scalar value at a time with next_char, which lossy_utf8 and value_excerpt are
 * built on. utf8_prefix only steps back over continuation bytes.
 */
#include "base/unicode.hpp"

namespace ulmaro {

char32_t next_char(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  std::size_t len;
  char32_t cp, min;
  if (b0 < 0x80) {
    ++pos;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  // A sequence cut off by the end of s is refused here, so the loop below never reads past it.
  if (pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      // Only one byte is consumed, so the byte that broke the sequence is decoded again on its
      // own. E2 82 41 gives U+FFFD, U+FFFD, then "A".
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

}  // namespace ulmaro

namespace ulmaro {

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t start = pos;
    char32_t c = next_char(s, pos);
    // A U+FFFD decoded from the three bytes EF BF BD is copied as written. Any other U+FFFD marks
    // an ill-formed byte, which is replaced with those three bytes.
    if (c == 0xFFFD && !(pos - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD"))
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(start, pos - start));
  }
  return out;
}

std::string value_excerpt(std::string_view value) {
  constexpr int kMaxChars = 200;
  std::size_t end = 0;
  // Counts characters, not bytes; each ill-formed byte counts as one character.
  for (int n = 0; n < kMaxChars && end < value.size(); ++n) (void)next_char(value, end);
  if (end == value.size()) return std::string(value);
  return std::string(value.substr(0, end)) + "…(" + std::to_string(value.size()) + " bytes)";
}

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace ulmaro
