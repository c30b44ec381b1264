#include "base/json5.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/unicode.hpp"

namespace ulmaro {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool is_name_part(char c) { return is_name_start(c) || is_digit(c); }
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// The byte length of the character at text[at] when JSON5 reads it as a space and JSON does not
// (vertical tab, form feed, the byte-order mark, Unicode's spaces and separators), else 0.
std::size_t extra_space(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte == '\v' || byte == '\f') return 1;
  if (byte < 0x80) return 0;
  std::size_t end = at;
  const char32_t c = next_char(text, end);
  const bool space = c == 0xA0 || c == 0xFEFF || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
                     c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  return space ? end - at : 0;
}

// The byte length of a line terminator JSON5 knows (LF, CR, U+2028, U+2029) at text[at], else 0.
std::size_t line_break(std::string_view text, std::size_t at) {
  if (text[at] == '\n' || text[at] == '\r') return 1;
  if (text.substr(at, 3) == "\xE2\x80\xA8" || text.substr(at, 3) == "\xE2\x80\xA9") return 3;
  return 0;
}

// Whether s is a number as strict JSON writes it.
bool json_number(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0')
    ++i;
  else if (!digits())
    return false;
  if (i < s.size() && s[i] == '.' && (++i, !digits())) return false;
  if (i < s.size() && (s[i] | 0x20) == 'e') {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

std::string hex_escape(unsigned value) {
  constexpr char digits[] = "0123456789abcdef";
  return std::string("\\u00") + digits[(value >> 4) & 0xF] + digits[value & 0xF];
}

class Rewriter {
 public:
  explicit Rewriter(std::string_view in) : in_(in) { r_.json.reserve(in.size()); }

  Json5Rewrite run() {
    while (i_ < in_.size() && !r_.fault) step();
    if (!r_.changed) r_.anchors.clear();
    return std::move(r_);
  }

 private:
  // What the last token was, for a comma: only one that follows a value may be the trailing one.
  enum class Last { Open, Comma, Colon, Value };

  void step() {
    const char c = in_[i_];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        return copy(i_ + 1);
      case '/':
        if (comment()) return;
        return copy(i_ + 1);  // the parser refuses it here
      case '"':
      case '\'':
        string(c);
        last_ = Last::Value;
        return;
      case ',':
        if (last_ == Last::Value) {
          std::size_t next = significant(i_ + 1);
          if (next < in_.size() && (in_[next] == '}' || in_[next] == ']')) {
            last_ = Last::Comma;
            return replace(i_ + 1, " ");
          }
        }
        last_ = Last::Comma;
        return copy(i_ + 1);
      case '{':
      case '[':
        last_ = Last::Open;
        return copy(i_ + 1);
      case '}':
      case ']':
        last_ = Last::Value;
        return copy(i_ + 1);
      case ':':
        last_ = Last::Colon;
        return copy(i_ + 1);
      default:
        break;
    }
    if (is_digit(c) || c == '-' || c == '+' || c == '.') {
      number();
      last_ = Last::Value;
      return;
    }
    // JSON5 refuses a NUL byte between tokens; the strict parser would take it for the end of the text.
    if (c == '\0') return fail(i_);
    if (std::size_t n = extra_space(in_, i_)) return replace(i_ + n, std::string(n, ' '));
    if (is_name_start(c) || c == '\\' || static_cast<unsigned char>(c) >= 0x80) {
      if (name()) {
        last_ = Last::Value;
        return;
      }
    }
    // Anything else goes to the parser as it is, a whole character at a time.
    std::size_t end = i_;
    next_char(in_, end);
    copy(end);
  }

  void copy(std::size_t to) {
    r_.json.append(in_.data() + i_, to - i_);
    i_ = to;
  }

  // Writes `with` in place of the input up to `to`. A piece of another length is marked at both ends,
  // so that a place after it (or inside it) still finds its line and column.
  void replace(std::size_t to, std::string_view with) {
    r_.changed = true;
    const bool same = with.size() == to - i_;
    if (!same) r_.anchors.emplace_back(r_.json.size(), i_);
    r_.json.append(with);
    i_ = to;
    if (!same) r_.anchors.emplace_back(r_.json.size(), i_);
  }

  // A fault JSON5 refuses at `at`: the rewrite ends here.
  void fail(std::size_t at) {
    r_.fault = std::min(at, in_.size());
    r_.changed = true;
    i_ = in_.size();
  }

  void beyond(Json5Rewrite::Beyond what, std::size_t at) {
    if (r_.beyond != Json5Rewrite::Beyond::None) return;
    r_.beyond = what;
    r_.beyond_at = at;
  }

  // The end of the comment that starts at `at` (npos when it is left open), or `at` when none does.
  std::size_t comment_end(std::size_t at) const {
    if (at + 1 >= in_.size() || in_[at] != '/') return at;
    if (in_[at + 1] == '/') {
      std::size_t end = at + 2;
      while (end < in_.size() && !line_break(in_, end)) ++end;
      return end;
    }
    if (in_[at + 1] == '*') {
      std::size_t close = in_.find("*/", at + 2);
      return close == std::string_view::npos ? std::string_view::npos : close + 2;
    }
    return at;
  }

  // A comment becomes spaces of its length: nothing after it moves.
  bool comment() {
    std::size_t end = comment_end(i_);
    if (end == i_) return false;
    if (!r_.first_comment) r_.first_comment = i_;
    if (end == std::string_view::npos) {
      fail(in_.size());
      return true;
    }
    replace(end, std::string(end - i_, ' '));
    return true;
  }

  // The first place from `at` that is neither space nor comment (the end when there is none).
  std::size_t significant(std::size_t at) const {
    while (at < in_.size()) {
      const char c = in_[at];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++at;
      } else if (std::size_t n = extra_space(in_, at)) {
        at += n;
      } else if (std::size_t end = comment_end(at); end != at) {
        if (end == std::string_view::npos) return in_.size();
        at = end;
      } else {
        break;
      }
    }
    return at;
  }

  void string(char quote) {
    if (quote == '\'')
      replace(i_ + 1, "\"");
    else
      copy(i_ + 1);
    while (i_ < in_.size()) {
      const char c = in_[i_];
      if (c == quote) return quote == '\'' ? replace(i_ + 1, "\"") : copy(i_ + 1);
      // JSON5 refuses a line break in a string too: the parser stops at it.
      if (c == '\n' || c == '\r') return;
      if (c == '\\') {
        escape();
      } else if (c == '"') {
        replace(i_ + 1, "\\\"");
      } else if (static_cast<unsigned char>(c) < 0x20) {
        replace(i_ + 1, hex_escape(static_cast<unsigned char>(c)));  // a tab typed into a string
      } else {
        std::size_t end = i_ + 1;
        while (end < in_.size() && in_[end] != quote && in_[end] != '\\' && in_[end] != '"' &&
               static_cast<unsigned char>(in_[end]) >= 0x20)
          ++end;
        copy(end);
      }
    }
  }

  // At a backslash inside a string: JSON's escapes as they are, JSON5's own as JSON's.
  void escape() {
    if (i_ + 1 >= in_.size()) return copy(i_ + 1);
    const char e = in_[i_ + 1];
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return copy(i_ + 2);
      case 'u':
        for (std::size_t at = i_ + 2; at < i_ + 6; ++at)
          if (at >= in_.size() || !is_hex(in_[at])) return fail(at);
        return copy(i_ + 6);
      case '\'':
        return replace(i_ + 2, "'");
      case 'v':
        return replace(i_ + 2, "\\u000b");
      case '0':
        if (i_ + 2 < in_.size() && is_digit(in_[i_ + 2])) return fail(i_ + 2);
        return replace(i_ + 2, "\\u0000");
      case 'x':
        for (std::size_t at = i_ + 2; at < i_ + 4; ++at)
          if (at >= in_.size() || !is_hex(in_[at])) return fail(at);
        return replace(i_ + 4, hex_escape(unsigned(hex_value(in_[i_ + 2]) * 16 + hex_value(in_[i_ + 3]))));
      case '\r':  // a line continued: the break is no part of the string
        return replace(i_ + (i_ + 2 < in_.size() && in_[i_ + 2] == '\n' ? 3 : 2), "");
      default:
        break;
    }
    if (is_digit(e)) return fail(i_ + 1);
    if (std::size_t n = line_break(in_, i_ + 1)) return replace(i_ + 1 + n, "");
    // Any other character stands for itself; the loop then reads it as it would unescaped.
    replace(i_ + 1, "");
  }

  void number() {
    const std::size_t start = i_;
    const std::size_t out_start = r_.json.size(), anchors = r_.anchors.size();
    if (in_[i_] == '+' || in_[i_] == '-') {
      std::size_t end = i_ + 1;
      while (end < in_.size() && is_name_part(in_[end])) ++end;
      const std::string_view word = in_.substr(i_ + 1, end - i_ - 1);
      if (word == "Infinity" || word == "NaN") {
        beyond(Json5Rewrite::Beyond::InfinityOrNaN, start);
        replace(end, "null");
        return after_number();
      }
    }
    if (in_[i_] == '+') {
      const bool digits = i_ + 1 < in_.size() && (is_digit(in_[i_ + 1]) || in_[i_ + 1] == '.');
      if (!digits) return copy(i_ + 1);
      replace(i_ + 1, " ");
    } else if (in_[i_] == '-') {
      copy(i_ + 1);
    }
    if (i_ + 2 < in_.size() && in_[i_] == '0' && (in_[i_ + 1] | 0x20) == 'x' && is_hex(in_[i_ + 2])) {
      hex();
    } else {
      decimal();
    }
    // Past the range of a double, JavaScript reads Infinity, which no JSON document holds.
    std::string_view piece = std::string_view(r_.json).substr(out_start);
    if (piece.starts_with(' ')) piece.remove_prefix(1);
    const std::string_view magnitude = piece.starts_with('-') ? piece.substr(1) : piece;
    if (magnitude == "inf" ||
        (json_number(piece) && nlohmann::json::parse(piece, nullptr, false).is_discarded())) {
      r_.json.resize(out_start);
      r_.anchors.resize(anchors);
      const std::size_t end = i_;
      i_ = start;
      beyond(Json5Rewrite::Beyond::NumberOutOfRange, start);
      replace(end, "null");
    }
    after_number();
  }

  void decimal() {
    if (i_ < in_.size() && in_[i_] == '.') {
      if (i_ + 1 >= in_.size() || !is_digit(in_[i_ + 1])) return copy(i_ + 1);
      replace(i_ + 1, "0.");
    }
    copy_digits();
    if (i_ < in_.size() && in_[i_] == '.') {
      if (i_ + 1 < in_.size() && is_digit(in_[i_ + 1]))
        copy(i_ + 1);
      else
        replace(i_ + 1, ".0");
      copy_digits();
    }
    if (i_ < in_.size() && (in_[i_] | 0x20) == 'e') {
      copy(i_ + 1);
      if (i_ < in_.size() && (in_[i_] == '+' || in_[i_] == '-')) copy(i_ + 1);
      copy_digits();
    }
  }

  // Nothing of a number goes on after it: JSON5 refuses a point or a plus sign right after one (a
  // hexadecimal number with a fraction), where the rewrite would join two numbers into one.
  void after_number() {
    if (i_ < in_.size() && (in_[i_] == '.' || in_[i_] == '+')) fail(i_);
  }

  void copy_digits() {
    std::size_t end = i_;
    while (end < in_.size() && is_digit(in_[end])) ++end;
    copy(end);
  }

  // "0x1F" as "31"; past 64 bits as the nearest double, as JavaScript reads it ("inf" past a double).
  void hex() {
    std::size_t end = i_ + 2;
    std::uint64_t exact = 0;
    double approx = 0;
    bool fits = true;
    for (; end < in_.size() && is_hex(in_[end]); ++end) {
      const int d = hex_value(in_[end]);
      if (exact > (UINT64_MAX >> 4)) fits = false;
      exact = exact * 16 + unsigned(d);
      approx = approx * 16 + d;
    }
    if (!fits && std::isinf(approx)) return replace(end, "inf");
    char digits[32];
    auto written = fits ? std::to_chars(digits, digits + sizeof digits, exact)
                        : std::to_chars(digits, digits + sizeof digits, approx);
    replace(end, std::string_view(digits, std::size_t(written.ptr - digits)));
  }

  // Whether the character at `at` may stand in a name without quotes beside ASCII letters, digits,
  // "_" and "$" (its length then), as far as this reader can tell without Unicode's tables: any
  // character beyond ASCII but JSON5's spaces and U+FFFD, and a "\u" escape.
  std::size_t other_name_part(std::size_t at) const {
    if (in_[at] == '\\') {
      if (at + 6 > in_.size() || in_[at + 1] != 'u') return 0;
      for (std::size_t k = at + 2; k < at + 6; ++k)
        if (!is_hex(in_[k])) return 0;
      return 6;
    }
    if (static_cast<unsigned char>(in_[at]) < 0x80 || extra_space(in_, at)) return 0;
    std::size_t end = at;
    return next_char(in_, end) == 0xFFFD ? 0 : end - at;
  }

  // A name is a key when a colon follows; Infinity and NaN are values; anywhere else it goes on as it is
  // (true, false, null, or a word the parser refuses). False when no name starts here.
  bool name() {
    std::size_t end = i_;
    bool ascii = true;
    while (end < in_.size()) {
      if (is_name_part(in_[end])) {
        ++end;
      } else if (std::size_t n = other_name_part(end)) {
        ascii = false;
        end += n;
      } else {
        break;
      }
    }
    if (end == i_) return false;
    const std::size_t next = significant(end);
    if (next < in_.size() && in_[next] == ':') {
      // A "\u" escape reads alike in quotes.
      if (!ascii) beyond(Json5Rewrite::Beyond::UnicodeName, i_);
      std::string quoted = "\"";
      quoted.append(in_.substr(i_, end - i_));
      quoted += '"';
      replace(end, quoted);
      return true;
    }
    const std::string_view word = in_.substr(i_, end - i_);
    if (word == "Infinity" || word == "NaN") {
      beyond(Json5Rewrite::Beyond::InfinityOrNaN, i_);
      replace(end, "null");
      after_number();
      return true;
    }
    copy(end);
    return true;
  }

  std::string_view in_;
  std::size_t i_ = 0;
  Last last_ = Last::Open;
  Json5Rewrite r_;
};

}  // namespace

std::size_t Json5Rewrite::input_offset(std::size_t at) const {
  // Anchors come in pairs, a changed piece's start and end: from an end the text runs unchanged to the
  // next start; inside a piece every byte stands for its start.
  auto next = std::upper_bound(anchors.begin(), anchors.end(), at,
                               [](std::size_t v, const auto& a) { return v < a.first; });
  if (next == anchors.begin()) return at;
  const auto last = std::prev(next);
  const bool inside = (last - anchors.begin()) % 2 == 0;
  return inside ? last->second : last->second + (at - last->first);
}

Json5Rewrite json5_as_json(std::string_view text) { return Rewriter(text).run(); }

}  // namespace ulmaro
