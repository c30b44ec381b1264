/*
 * UTF-8 helpers for outside text: a strict validator, white-space trimming by code point,
 * single-line checks, literal replacement and ASCII lowering. trim_text runs lossy_utf8 first, so
 * trimming always gets the valid UTF-8 it expects.
 */
#include "base/text.hpp"

#include <cstdint>

#include "base/unicode.hpp"

namespace ulmaro {

namespace {

// Decodes one code point at `i` of valid UTF-8 and returns its length in bytes.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  // The length comes from the lead byte alone, with no validation. 0x7F >> n keeps the lead's
  // payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  cp = b & (0x7F >> n);
  // The bound on i + k keeps a sequence cut off at the end of s from reading past it.
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return n;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_utf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t min;
    // Lone continuation bytes (0x80 to 0xBF) and leads from 0xF8 up fall to the final else and
    // fail.
    if ((b & 0xE0) == 0xC0) {
      len = 2, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, min = 0x10000;
    } else {
      return false;
    }
    if (i + len > n) return false;
    std::uint32_t cp = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80. ED A0 80 decodes to
    // 0xD800, a surrogate, and fails as well.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    char32_t cp;
    std::size_t len = decode(s, start, cp);
    if (!is_space(cp)) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the first byte of the last code point.
    std::size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    char32_t cp;
    decode(s, b, cp);
    if (!is_space(cp)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  // Searching resumes after the inserted text, so inserted text is never matched again. For
  // example, replace_all("aaa", "a", "aa") gives "aaaaaa". An empty `from` returns the text
  // unchanged.
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

Result<void> check_single_line(std::string_view what, std::string_view value) {
  // CR and LF are checked before NUL, so a value holding both is reported as a line break.
  if (value.find_first_of("\r\n") != std::string_view::npos)
    return error(std::string(what) + " 不能包含换行符");
  if (value.find('\0') != std::string_view::npos) return error(std::string(what) + " 不能包含空字符");
  return {};
}

std::string trim_text(std::string_view bytes) { return std::string(trim_unicode_space(lossy_utf8(bytes))); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Bytes from 0x80 up, including every UTF-8 sequence, pass through untouched.
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace ulmaro
