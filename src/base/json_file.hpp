// JSON documents as files: the pretty form every rewritten file uses, and reading a
// file into a document with the reason when it cannot be used.
#pragma once

#include <charconv>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json_reader.hpp"
#include "base/result.hpp"

namespace ulmaro {

// Two-space indentation, ": " after keys, keys in ascending byte order, non-ASCII as raw UTF-8,
// no trailing newline. Fails on strings that are not UTF-8 and on values nested too deep.
Result<std::string> pretty_json(const nlohmann::json& value);

namespace json_detail {

template <class J>
bool holds_binary(const J& v) {
  if (v.is_binary()) return true;
  if (!v.is_structured()) return false;
  for (const auto& e : v)
    if (holds_binary(e)) return true;
  return false;
}

template <class J>
void append_compact(std::string& out, const J& v) {
  auto text = [](const J& leaf) { return leaf.dump(-1, ' ', false, J::error_handler_t::replace); };
  if (v.is_binary()) {
    const auto& bytes = v.get_binary();
    out.reserve(out.size() + bytes.size() * 4 + 2);
    out += '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      char digits[4];
      auto end = std::to_chars(digits, digits + 3, unsigned(bytes[i])).ptr;
      if (i) out += ',';
      out.append(digits, end);
    }
    out += ']';
  } else if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ',';
      first = false;
      out += text(J(it.key()));
      out += ':';
      append_compact(out, it.value());
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      append_compact(out, e);
    }
    out += ']';
  } else {
    out += text(v);
  }
}

}  // namespace json_detail

// One line, keys in the value's own order, invalid UTF-8 replaced rather than thrown: what the
// page and the driver's output lines carry, appended to `out`. A binary value (a body of bytes)
// prints as the array of its byte values, so a large body needs no JSON value per byte.
template <class J>
void append_compact_json(std::string& out, const J& value) {
  if (json_detail::holds_binary(value)) return json_detail::append_compact(out, value);
  std::string text = value.dump(-1, ' ', false, J::error_handler_t::replace);
  if (out.empty())
    out = std::move(text);
  else
    out += text;
}

template <class J>
std::string compact_json(const J& value) {
  std::string out;
  append_compact_json(out, value);
  return out;
}

// How a file is read: files of ours as strict JSON; a file the gateway reads, which its user edits by
// hand, in the JSON5 forms parse_json5 takes.
enum class JsonSyntax { Strict, Json5 };

// A file read as one JSON document, with why it could not be.
struct JsonFile {
  enum Status { Ok, Missing, Unreadable, NotUtf8, NotJson };
  Status status = Missing;
  // The document when Ok. When the gateway reads a file ours cannot hold (refusal.gateway_reads),
  // what could be read of it (parse_json5's `readable`; ill-formed UTF-8 as U+FFFD): for a reader of
  // some keys, never to be written back.
  nlohmann::json value;
  std::string error;    // the system's or the parser's text otherwise
  JsonRefusal refusal;  // where the parser stopped, when NotJson; the first ill-formed byte, when NotUtf8
                        // and the gateway reads the file all the same (JSON5 only)
  Json5Forms forms;     // what a JSON5 read found beyond JSON, when Ok
  bool ok() const { return status == Ok; }
  // Ours refuses the file and the gateway reads it.
  bool gateway_reads() const { return !ok() && refusal.gateway_reads; }
};
JsonFile read_json_file(const std::filesystem::path& path, JsonSyntax syntax = JsonSyntax::Strict);
// The same from bytes already read (read_file with the limit kMaxJsonBytes).
struct FileBytes;
JsonFile json_file_from(FileBytes bytes, JsonSyntax syntax);

}  // namespace ulmaro
