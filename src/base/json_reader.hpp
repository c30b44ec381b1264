// The one JSON reader for everything that comes from outside (page arguments, driver lines,
// gateway frames and HTTP bodies, files): strict, bounded in size and depth, and able to say which
// members an object gave twice.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace ulmaro {

// Deeper documents are refused: printing and copying a value recurse once per level, so a line
// nested a million deep would otherwise end the process on the stack.
inline constexpr int kMaxJsonDepth = 128;
// Larger documents are refused before parsing; the value takes several times the text's size.
inline constexpr std::size_t kMaxJsonBytes = 64u << 20;

// Members given more than once in one object, as JSON pointers ("/req/method"), in document
// order. The parsed value keeps the last of them.
using RepeatedMembers = std::vector<std::string>;

// Half of a surrogate pair escaped on its own ("\ud83d" with no "\udexx" after it). JSON's grammar
// allows it and JavaScript writes it when it cuts a text by UTF-16 length, but a UTF-8 text cannot
// hold it.
enum class LoneSurrogates {
  Refuse,   // the document is refused: files, which we may write back and must not change unasked
  Replace,  // each reads as U+FFFD, as JavaScript's own UTF-8 encoder writes it: what peers send
};

// Why a document was refused, for a reader who has to find the fault in the text: a syntax error
// gives the 1-based line and column (counted in characters) where the parser stopped.
struct JsonRefusal {
  enum Kind {
    Syntax,
    ByteOrderMark,
    TooLarge,
    TooDeep,
    Unrepresentable,  // parse_json5: a text the gateway reads holding what no document of ours can (`form`)
  };
  enum Form { NoForm, InfinityOrNaN, NumberOutOfRange, UnicodeName, LoneSurrogate };
  Kind kind = Syntax;
  std::size_t line = 0;
  std::size_t column = 0;
  // parse_json5: the gateway's own reader takes the text, as far as ours can tell; only ours cannot
  // hold it (TooDeep, Unrepresentable at the first such place).
  bool gateway_reads = false;
  Form form = NoForm;
};

// Exactly one JSON document, nothing after it, no byte-order mark, at most kMaxJsonBytes bytes and
// kMaxJsonDepth levels. The error is the parser's text; `refusal`, when given, says where. With
// `repeated`, members given twice are listed there; without it they are simply overwritten (a file
// edited by hand stays usable).
Result<nlohmann::json> parse_json(std::string_view text, RepeatedMembers* repeated = nullptr,
                                  LoneSurrogates lone = LoneSurrogates::Refuse,
                                  JsonRefusal* refusal = nullptr);

// What a document read by parse_json5 held beyond strict JSON.
struct Json5Forms {
  bool any = false;                    // it was not strict JSON
  std::size_t first_comment_line = 0;  // the 1-based line of its first comment; 0 when it has none
};

// parse_json for a file a person edits by hand and the gateway reads as JSON5 (base/json5.hpp says
// which forms are taken): strict JSON first, as the gateway reads it, then the JSON5 forms. A refusal's
// place is counted in the text as given. A text the gateway reads that no document of ours can hold
// (Infinity or NaN, a number beyond a double, a lone surrogate escape, a name without quotes beyond
// ASCII, more than kMaxJsonDepth levels) is refused with `gateway_reads`; `readable` then gets what
// could be read of it, each such piece as null (a lone surrogate as U+FFFD, levels below the limit
// dropped), for a reader that only wants some keys. It is never to be written back.
Result<nlohmann::json> parse_json5(std::string_view text, Json5Forms* forms = nullptr,
                                   JsonRefusal* refusal = nullptr, nlohmann::json* readable = nullptr);

// The text with each lone surrogate escape written as "\ufffd" (same length, so offsets hold); nothing
// when it has none, which costs no copy.
std::optional<std::string> replace_lone_surrogates(std::string_view text);

// parse_json that also refuses an object naming one key twice, at any level ("duplicate key \"k\""):
// a reader of a peer's answer cannot know which of the two values the peer meant.
Result<nlohmann::json> parse_json_unique_keys(std::string_view text);

// The repeated members inside the value at `pointer`, relative to it ("/args" turns "/args/req/x"
// into "/req/x").
RepeatedMembers members_under(const RepeatedMembers& all, std::string_view pointer);

// What a value is, as a type error names it: "null", "boolean `true`", "integer `5`", "floating
// point `1.5`", "string \"...\"" (a long one cut, value_excerpt), "sequence" or "map".
std::string json_kind(const nlohmann::json& value);

// The one sentence every reader of ours gives for a value of the wrong kind:
// "invalid type: integer `5`, expected a string".
std::string invalid_type(const nlohmann::json& got, std::string_view expected);

// One reference token of a JSON pointer: "~" and "/" escaped as "~0" and "~1"; and back.
std::string pointer_token(std::string_view key);
std::string pointer_key(std::string_view token);

}  // namespace ulmaro
