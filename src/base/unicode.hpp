// Walking UTF-8 text by characters (Unicode scalar values) rather than bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace ulmaro {

// The character that starts at s[pos], advancing pos past it. A byte that does not start a
// well-formed sequence decodes as U+FFFD and advances by one, so every byte is consumed once.
char32_t next_char(std::string_view s, std::size_t& pos);

// Unicode white space (the White_Space property).
bool is_white_space(char32_t c);

// s without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view s);

// The number of characters in s (ill-formed bytes count one each).
std::size_t char_count(std::string_view s);

}  // namespace ulmaro
