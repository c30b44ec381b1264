// UTF-8 checks and trimming, shared by every reader of outside text.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ulmaro {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view bytes);

// The text without leading and trailing Unicode white space (ASCII blanks, NEL, NBSP, the U+2000
// spaces, line and paragraph separators, ideographic space, ...). Expects valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// Refuses a key or secret that would break the line it is sent or stored on: "<what> 不能包含换行符"
// for a CR or LF (a header line ending early lets the value add headers of its own), "<what>
// 不能包含空字符" for a NUL (C interfaces would silently cut the value there).
Result<void> check_single_line(std::string_view what, std::string_view value);

// The output of an outside tool as text: ill-formed bytes replaced (lossy_utf8), then trimmed.
std::string trim_text(std::string_view bytes);

// A-Z mapped to a-z and nothing else: for protocol words (schemes, host names, levels), never for
// user text, and the same under any locale.
std::string ascii_lower(std::string_view s);

// Every occurrence of `from` replaced by `to`, left to right, never re-reading replaced text.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

}  // namespace ulmaro
