// JSON documents as files: the pretty form every rewritten file uses, and reading a
// file into a document with the reason when it cannot be used.
#pragma once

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

// One line, keys in the value's own order, invalid UTF-8 replaced rather than thrown: what the
// page and the driver's output lines carry.
template <class J>
std::string compact_json(const J& value) {
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

// A file read as one JSON document, with why it could not be.
struct JsonFile {
  enum Status { Ok, Missing, Unreadable, NotUtf8, NotJson };
  Status status = Missing;
  nlohmann::json value;  // the document when Ok
  std::string error;     // the system's or the parser's text otherwise
  bool ok() const { return status == Ok; }
};
JsonFile read_json_file(const std::filesystem::path& path);

}  // namespace ulmaro
