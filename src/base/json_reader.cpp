#include "base/json_reader.hpp"

#include <algorithm>

#include "base/json5.hpp"
#include "base/unicode.hpp"

namespace ulmaro {

using nlohmann::json;

namespace {

// Builds the value from the parser's events. The parser itself keeps its nesting on the heap, so
// stopping at the depth limit here means no part of reading recurses.
class Builder final : public nlohmann::json_sax<json> {
 public:
  // With `flatten`, a container past the depth limit reads as null and the parser goes on: the text's
  // syntax is still judged whole.
  explicit Builder(RepeatedMembers* repeated, bool flatten = false)
      : repeated_(repeated), flatten_(flatten) {}

  json root;
  std::string failure;

  bool null() override { return put(json(nullptr)) != nullptr; }
  bool boolean(bool v) override { return put(json(v)) != nullptr; }
  bool number_integer(number_integer_t v) override { return put(json(v)) != nullptr; }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)) != nullptr; }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)) != nullptr; }
  bool string(string_t& v) override { return put(json(std::move(v))) != nullptr; }
  bool binary(binary_t&) override { return false; }  // not produced by the JSON text format

  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (skipping_ > 0) return true;
    json& object = *open_.back();
    if (repeated_ && object.contains(k)) repeated_->push_back(pointer_to_open() + "/" + pointer_token(k));
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t read, const std::string& last, const nlohmann::detail::exception& e) override {
    failure = e.what();
    stopped_at = read;
    // A whole token where none may stand (a key after a missing comma) is read to its end: the place
    // is where it starts. The parser's copy of a literal's text is not to be trusted, its name is.
    const std::string_view what = failure;
    std::size_t length = 1;
    if (what.find("unexpected string literal") != std::string_view::npos ||
        what.find("unexpected number literal") != std::string_view::npos)
      length = last.size();
    else if (what.find("unexpected true literal") != std::string_view::npos ||
             what.find("unexpected null literal") != std::string_view::npos)
      length = 4;
    else if (what.find("unexpected false literal") != std::string_view::npos)
      length = 5;
    token_start = read >= length ? read - length : 0;
    return false;
  }

  // How many bytes the parser had read when it gave up, the one it could not use included.
  std::size_t stopped_at = 0;
  // Where the token it could not use starts (the byte it could not use, for a broken token).
  std::size_t token_start = 0;
  bool too_deep = false;

 private:
  // Places a value where the document is (the root, the next element, the member just named) and
  // returns where it now lives. Pointers stay valid: nothing is added to a container while one of
  // its children is still open.
  json* put(json v) {
    if (skipping_ > 0) return &skipped_;
    if (open_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      if (repeated_) step_ = std::to_string(parent.size());
      parent.push_back(std::move(v));
      return &parent.back();
    }
    if (repeated_) step_ = pointer_token(key_);
    json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }

  bool open(json empty) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    if (static_cast<int>(open_.size()) >= kMaxJsonDepth) {
      too_deep = true;
      if (flatten_) {
        put(json(nullptr));
        skipping_ = 1;
        return true;
      }
      failure = "document nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    json* at = put(std::move(empty));
    if (repeated_ && !open_.empty()) steps_.push_back(step_);
    open_.push_back(at);
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    open_.pop_back();
    if (!steps_.empty()) steps_.pop_back();  // only containers below the root have a step
    return true;
  }

  // The pointer of the innermost open container.
  std::string pointer_to_open() const {
    std::string p;
    for (const auto& s : steps_) p += "/" + s;
    return p;
  }

  RepeatedMembers* repeated_;
  bool flatten_;
  int skipping_ = 0;  // levels open past the limit, with `flatten`
  json skipped_;      // where their values go
  std::vector<json*> open_;
  std::vector<std::string> steps_;  // how each open container below the root is reached
  std::string key_, step_;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the "\uXXXX" escape at text[at], or -1 when there is none there.
int escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int d = hex_digit(text[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// The 1-based line and column of the character that starts at byte `at`, columns counted in
// characters as an editor shows them; a byte past the end is the place after the last character.
void locate(std::string_view text, std::size_t at, JsonRefusal& where) {
  at = std::min(at, text.size());
  where.line = 1;
  where.column = 1;
  for (std::size_t pos = 0; pos < at;) {
    if (text[pos] == '\n') {
      ++pos;
      ++where.line;
      where.column = 1;
    } else {
      next_char(text, pos);
      ++where.column;
    }
  }
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

// Escapes are read pairwise from the start, as the parser reads them: a backslash outside a string
// already makes the document invalid, so what is rewritten there changes nothing.
std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  std::optional<std::string> out;
  for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
    const int unit = escaped_unit(text, at);
    if (unit < 0) {
      at += 2;  // any other escape, or a broken one the parser refuses
      continue;
    }
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(text, at + 6))) {
      at += 12;
      continue;
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!out) out.emplace(text);
      out->replace(at, 6, "\\ufffd");
    }
    at += 6;
  }
  return out;
}

Result<json> parse_json(std::string_view text, RepeatedMembers* repeated, LoneSurrogates lone,
                        JsonRefusal* refusal) {
  JsonRefusal ignored;
  JsonRefusal& why = refusal ? *refusal : ignored;
  why = {};
  // The parser would skip a byte-order mark silently; such a document is not ours to rewrite.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    why.kind = JsonRefusal::ByteOrderMark;
    return error("unexpected byte-order mark at the start of the document");
  }
  if (text.size() > kMaxJsonBytes) {
    why.kind = JsonRefusal::TooLarge;
    return error("document larger than " + std::to_string(kMaxJsonBytes) + " bytes");
  }
  if (lone == LoneSurrogates::Replace)
    if (auto replaced = replace_lone_surrogates(text)) return parse_json(*replaced, repeated, lone, refusal);
  Builder b(repeated);
  bool ok = json::sax_parse(text, &b, json::input_format_t::json, true, false);
  if (ok) {
    // The parser takes a NUL byte between tokens for the end of the text: what follows would be
    // dropped unread. One inside a string is refused by the parser itself, so the first is outside.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
      locate(text, nul, why);
      return error("syntax error: NUL byte outside a string");
    }
    return std::move(b.root);
  }
  if (b.too_deep)
    why.kind = JsonRefusal::TooDeep;
  else if (b.stopped_at > 0)
    locate(text, b.token_start, why);
  return error(b.failure.empty() ? std::string("document could not be read") : b.failure);
}

Result<json> parse_json5(std::string_view text, Json5Forms* forms, JsonRefusal* refusal, json* readable) {
  JsonRefusal ignored;
  JsonRefusal& why = refusal ? *refusal : ignored;
  Json5Forms none;
  Json5Forms& found = forms ? *forms : none;
  found = {};
  if (readable) *readable = json();
  auto strict = parse_json(text, nullptr, LoneSurrogates::Refuse, &why);
  if (strict || why.kind == JsonRefusal::TooLarge) return strict;
  const JsonRefusal strict_why = why;
  why = {};
  Json5Rewrite rewrite = json5_as_json(text);
  std::string_view parsed_text = rewrite.changed ? std::string_view(rewrite.json) : text;
  // The input's byte offset of a byte of the text parsed.
  const auto in_input = [&](std::size_t at) { return rewrite.changed ? rewrite.input_offset(at) : at; };
  // JavaScript's strings hold a lone surrogate; ours, UTF-8, cannot.
  std::optional<std::size_t> lone_at;
  std::optional<std::string> replaced = replace_lone_surrogates(parsed_text);
  if (replaced) {
    // The escape's first digit is the first byte to differ ("\\ud800" against "\\ufffd").
    const auto differ = std::mismatch(parsed_text.begin(), parsed_text.end(), replaced->begin());
    lone_at = in_input(parsed_text.rfind('\\', std::size_t(differ.first - parsed_text.begin())));
    parsed_text = *replaced;
  }
  if (!rewrite.changed && !replaced && strict_why.kind != JsonRefusal::TooDeep) {
    why = strict_why;
    return strict;
  }
  Builder b(nullptr, true);
  const bool parsed = json::sax_parse(parsed_text, &b, json::input_format_t::json, true, false);
  // A fault the rewrite stopped at counts unless the parser met one before it: a token it could not use,
  // rather than the end of the text cut there (inside a string or an escape, or before a value).
  const bool ran_out = b.stopped_at > parsed_text.size() && b.failure.find(" literal") == std::string::npos;
  if (rewrite.fault && (parsed || b.stopped_at == 0 || ran_out)) {
    locate(text, *rewrite.fault, why);
    return error(*rewrite.fault == text.size() ? "syntax error: unexpected end of the document (JSON5)"
                                               : "syntax error: invalid character (JSON5)");
  }
  if (!parsed) {
    if (b.stopped_at > 0) locate(text, in_input(b.token_start), why);
    return error(b.failure.empty() ? std::string("document could not be read") : b.failure);
  }
  if (const auto nul = parsed_text.find('\0'); nul != std::string_view::npos) {
    locate(text, in_input(nul), why);
    return error("syntax error: NUL byte outside a string");
  }
  // Read whole, as the gateway reads it: what ours cannot hold is refused at its first place.
  std::optional<std::size_t> beyond_at;
  if (rewrite.beyond != Json5Rewrite::Beyond::None) {
    beyond_at = rewrite.beyond_at;
    why.form = rewrite.beyond == Json5Rewrite::Beyond::InfinityOrNaN      ? JsonRefusal::InfinityOrNaN
               : rewrite.beyond == Json5Rewrite::Beyond::NumberOutOfRange ? JsonRefusal::NumberOutOfRange
                                                                          : JsonRefusal::UnicodeName;
  }
  if (lone_at && (!beyond_at || *lone_at < *beyond_at)) {
    beyond_at = lone_at;
    why.form = JsonRefusal::LoneSurrogate;
  }
  if (beyond_at || b.too_deep) {
    why.gateway_reads = true;
    if (readable) *readable = std::move(b.root);
    if (b.too_deep) {
      why.kind = JsonRefusal::TooDeep;
      why.form = JsonRefusal::NoForm;
      return error("document nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    why.kind = JsonRefusal::Unrepresentable;
    locate(text, *beyond_at, why);
    return error("document holds a value JSON cannot hold");
  }
  found.any = true;
  if (rewrite.first_comment) {
    JsonRefusal at;
    locate(text, *rewrite.first_comment, at);
    found.first_comment_line = at.line;
  }
  return std::move(b.root);
}

Result<json> parse_json_unique_keys(std::string_view text) {
  RepeatedMembers repeated;
  auto doc = parse_json(text, &repeated);
  if (doc && !repeated.empty()) {
    std::string_view first = repeated.front();
    return error("duplicate key \"" + pointer_key(first.substr(first.rfind('/') + 1)) + "\"");
  }
  return doc;
}

RepeatedMembers members_under(const RepeatedMembers& all, std::string_view pointer) {
  RepeatedMembers out;
  for (const auto& p : all)
    if (p.size() > pointer.size() && p.starts_with(pointer) && p[pointer.size()] == '/')
      out.push_back(p.substr(pointer.size()));
  return out;
}

std::string pointer_token(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

std::string pointer_key(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size()) {
      out += token[++i] == '0' ? '~' : '/';
    } else {
      out += token[i];
    }
  }
  return out;
}

std::string json_kind(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + json(value_excerpt(v.get_ref<const std::string&>())).dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& got, std::string_view expected) {
  return "invalid type: " + json_kind(got) + ", expected " + std::string(expected);
}

}  // namespace ulmaro
