// Reading the output of outside tools as text.
#pragma once

#include <string>
#include <string_view>

namespace ulmaro {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Without leading and trailing white space; lossy-decoded first, so any bytes will do.
std::string trim_text(std::string_view bytes);

}  // namespace ulmaro
