// Walking UTF-8 text by characters (Unicode scalar values) rather than bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace ulmaro {

// The character that starts at s[pos], advancing pos past it. A byte that does not start a
// well-formed sequence decodes as U+FFFD and advances by one, so every byte is consumed once.
char32_t next_char(std::string_view s, std::size_t& pos);

}  // namespace ulmaro
