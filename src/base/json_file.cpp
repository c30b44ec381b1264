/*
 * Turns a file's bytes into one JSON document with a status saying why it cannot be used, and
 * prints values in the indented form once their nesting depth is checked. json_file_from checks in
 * order for a missing file, a read error, then ill-formed UTF-8, and only then parses. For a JSON5
 * file that is not UTF-8 it parses a copy with each bad byte as U+FFFD and, when the gateway would
 * read that copy, keeps the value and the place of the first bad byte.
 */
#include "base/json_file.hpp"

#include <algorithm>
#include <vector>

#include "base/files.hpp"
#include "base/sys.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"

namespace ulmaro {

using nlohmann::json;

namespace {

// Depth of a value already in memory, without recursion.
bool too_deep(const json& value) {
  // Each entry pairs a value with its depth, the top at 1; only containers are checked, so a
  // scalar inside kMaxJsonDepth containers passes.
  std::vector<std::pair<const json*, int>> stack{{&value, 1}};
  while (!stack.empty()) {
    auto [v, d] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    if (d > kMaxJsonDepth) return true;
    for (const auto& child : *v) stack.emplace_back(&child, d + 1);
  }
  return false;
}

}  // namespace

Result<std::string> pretty_json(const json& value) {
  // Checked first, without recursion, because dump walks the value recursively.
  if (too_deep(value)) return error("value nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  try {
    // dump throws on a string that is not UTF-8; that becomes the error.
    return value.dump(2);
  } catch (const json::exception& e) {
    return error(e.what());
  }
}

JsonFile json_file_from(FileBytes f, JsonSyntax syntax) {
  JsonFile r;
  if (f.missing) {
    r.status = JsonFile::Missing;
    r.error = f.error;
    return r;
  }
  if (f.err) {
    r.status = JsonFile::Unreadable;
    r.error = f.error;
    return r;
  }
  if (!is_utf8(f.bytes)) {
    r.status = JsonFile::NotUtf8;
    r.error = "contents are not valid UTF-8 text";
    if (syntax != JsonSyntax::Json5) return r;
    // The gateway reads the file with each ill-formed byte as U+FFFD: in a comment or a string that is
    // a file it takes, anywhere else a fault at its place.
    const std::string text = lossy_utf8(f.bytes);
    JsonRefusal why;
    nlohmann::json readable;
    auto parsed = parse_json5(text, nullptr, &why, &readable);
    if (!parsed && !why.gateway_reads) {
      r.status = JsonFile::NotJson;
      r.error = parsed.error();
      r.refusal = why;
      return r;
    }
    // Finds the first ill-formed byte: one that decodes as U+FFFD but is not an encoded U+FFFD (EF
    // BF BD) itself.
    std::size_t bad = 0;
    while (bad < f.bytes.size()) {
      std::size_t next = bad;
      if (next_char(f.bytes, next) == 0xFFFD && f.bytes.compare(bad, 3, "\xEF\xBF\xBD") != 0) break;
      bad = next;
    }
    r.refusal = {};
    r.refusal.gateway_reads = true;
    const std::string_view before(f.bytes.data(), bad);
    // The column counts characters, not bytes: after "é" on a line the bad byte is column 2.
    r.refusal.line = 1 + std::size_t(std::count(before.begin(), before.end(), '\n'));
    const auto line_start = before.rfind('\n');
    r.refusal.column = 1;
    for (std::size_t at = line_start == std::string_view::npos ? 0 : line_start + 1; at < bad;) {
      next_char(before, at);
      ++r.refusal.column;
    }
    r.value = parsed ? std::move(*parsed) : std::move(readable);
    return r;
  }
  nlohmann::json readable;
  auto parsed = syntax == JsonSyntax::Json5
                    ? parse_json5(f.bytes, &r.forms, &r.refusal, &readable)
                    : parse_json(f.bytes, nullptr, LoneSurrogates::Refuse, &r.refusal);
  if (!parsed) {
    r.status = JsonFile::NotJson;
    r.error = parsed.error();
    // What could be read is kept only when the gateway reads the file.
    if (r.refusal.gateway_reads) r.value = std::move(readable);
    return r;
  }
  r.status = JsonFile::Ok;
  r.value = std::move(*parsed);
  return r;
}

JsonFile read_json_file(const std::filesystem::path& path, JsonSyntax syntax) {
  return json_file_from(read_file(path, kMaxJsonBytes), syntax);
}

}  // namespace ulmaro
