// The forms a hand edit leaves in a configuration file that the gateway reads (strict JSON first, then
// JSON5), rewritten as strict JSON for our one parser, with a map back to the places of the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ulmaro {

// Taken: comments (// and /* */), a comma before "}" or "]", single-quoted strings and JSON5's
// escapes, keys without quotes, "+1", ".5", "5." and hexadecimal numbers, and JSON5's spaces (a
// byte-order mark, a no-break space). What JSON5 refuses and the strict parser would read past or
// read otherwise (a hexadecimal number with a fraction, a broken escape, a NUL byte between tokens)
// ends the rewrite at its place; everything else is handed on unchanged, so the strict parser refuses
// it at its own place.
//
// What JSON5 reads and no JSON document of ours can hold (Infinity, NaN, a number beyond the range
// of a double) is written as null, and a key without quotes that holds other than ASCII letters,
// digits, "_" and "$" as that key in quotes: the reading goes on, so that the parser still finds a
// fault after it, and `beyond` says what was stood in for first. Such a key is marked too: whether
// JSON5 takes it depends on Unicode's identifier tables, which this reader does not carry.
struct Json5Rewrite {
  enum class Beyond { None, InfinityOrNaN, NumberOutOfRange, UnicodeName };

  std::string json;  // the text as strict JSON (the input's bytes where nothing needed a change)
  bool changed = false;
  // Byte offset of the first comment in the input.
  std::optional<std::size_t> first_comment;
  // Byte offset of the first fault JSON5 refuses that the rewrite did not hand on (a comment left
  // open is refused at the end of the input); `json` ends there. A fault the parser meets in `json`
  // before it comes first.
  std::optional<std::size_t> fault;
  // The first form stood in for, and its byte offset in the input.
  Beyond beyond = Beyond::None;
  std::size_t beyond_at = 0;
  // Pairs (offset in `json`, offset in the input) around each piece whose length changed, in order.
  std::vector<std::pair<std::size_t, std::size_t>> anchors;

  // The input's byte offset of the byte at `at` in `json` (a byte inside a changed piece gives the
  // piece's start).
  std::size_t input_offset(std::size_t at) const;
};

// Reads the whole text once; the rewritten text is at most twice as long.
Json5Rewrite json5_as_json(std::string_view text);

}  // namespace ulmaro
