#include "base/json_file.hpp"

#include <set>
#include <vector>

#include "base/files.hpp"
#include "base/sys.hpp"
#include "base/text.hpp"

namespace ulmaro {

using nlohmann::json;

namespace {

// Nesting depth of a JSON text, counting brackets outside strings. Runs before the parser so a
// hostile document never becomes a value too deep to print or copy.
bool too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Depth of a value already in memory, without recursion.
bool too_deep(const json& value) {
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

Result<json> parse_json(std::string_view text) {
  // The parser would skip a byte-order mark silently; such a file is not ours to rewrite.
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    return error("unexpected byte-order mark at the start of the document");
  if (too_deep(text))
    return error("document nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return error(e.what());
  }
}

Result<json> parse_json_unique_keys(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    return error("unexpected byte-order mark at the start of the document");
  if (too_deep(text))
    return error("document nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  struct Duplicate {
    std::string key;
  };
  std::vector<std::set<std::string>> open_objects;
  auto check = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::object_end: open_objects.pop_back(); break;
      case json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second) throw Duplicate{parsed.get<std::string>()};
        break;
      default: break;
    }
    return true;
  };
  try {
    return json::parse(text, check);
  } catch (const Duplicate& d) {
    return error("duplicate key \"" + d.key + "\"");
  } catch (const json::exception& e) {
    return error(e.what());
  }
}

Result<std::string> pretty_json(const json& value) {
  if (too_deep(value)) return error("value nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  try {
    return value.dump(2);
  } catch (const json::exception& e) {
    return error(e.what());
  }
}

JsonFile read_json_file(const std::filesystem::path& path) {
  JsonFile r;
  FileBytes f = read_file(path);
  if (f.missing) {
    r.status = JsonFile::Missing;
    r.error = sys_error(f.err);
    return r;
  }
  if (f.err) {
    r.status = JsonFile::Unreadable;
    r.error = sys_error(f.err);
    return r;
  }
  if (!is_utf8(f.bytes)) {
    r.status = JsonFile::NotUtf8;
    r.error = "contents are not valid UTF-8 text";
    return r;
  }
  auto parsed = parse_json(f.bytes);
  if (!parsed) {
    r.status = JsonFile::NotJson;
    r.error = parsed.error();
    return r;
  }
  r.status = JsonFile::Ok;
  r.value = std::move(*parsed);
  return r;
}

}  // namespace ulmaro
