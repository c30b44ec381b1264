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
// escapes, keys without quotes (ASCII names: the configuration's keys are the gateway's own names),
// "+1", ".5", "5." and hexadecimal numbers, and JSON5's spaces (a byte-order mark, a no-break space).
// Everything else is handed on unchanged, so the strict parser refuses it at its own place; Infinity and
// NaN stay refused because no JSON document can hold them.
struct Json5Rewrite {
  std::string json;  // the text as strict JSON (the input's bytes where nothing needed a change)
  bool changed = false;
  // Byte offset of the first comment in the input.
  std::optional<std::size_t> first_comment;
  // Byte offset of a comment left open, written as spaces to the end: JSON5 refuses the end of the
  // input then, unless a fault comes before.
  std::optional<std::size_t> open_comment;
  // Pairs (offset in `json`, offset in the input) around each piece whose length changed, in order.
  std::vector<std::pair<std::size_t, std::size_t>> anchors;

  // The input's byte offset of the byte at `at` in `json` (a byte inside a changed piece gives the
  // piece's start).
  std::size_t input_offset(std::size_t at) const;
};

// Reads the whole text once; the rewritten text is at most twice as long.
Json5Rewrite json5_as_json(std::string_view text);

}  // namespace ulmaro
