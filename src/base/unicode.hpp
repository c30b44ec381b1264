// Walking UTF-8 text by characters (Unicode scalar values) rather than bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ulmaro {

// The character that starts at s[pos], advancing pos past it. A byte that does not start a
// well-formed sequence decodes as U+FFFD and advances by one, so every byte is consumed once.
char32_t next_char(std::string_view s, std::size_t& pos);

// s as well-formed UTF-8: every ill-formed byte becomes U+FFFD.
std::string lossy_utf8(std::string_view s);

// The longest beginning of s of at most max_bytes bytes that ends on a character boundary
// (s is well-formed UTF-8).
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);

// A value as an error text quotes it: whole up to 200 characters, else its first 200 and
// "…(N bytes)", so a huge argument never makes a huge message.
std::string value_excerpt(std::string_view value);

}  // namespace ulmaro
