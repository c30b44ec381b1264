#include "base/json_file.hpp"

#include <vector>

#include "base/files.hpp"
#include "base/sys.hpp"
#include "base/text.hpp"

namespace ulmaro {

using nlohmann::json;

namespace {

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

Result<std::string> pretty_json(const json& value) {
  if (too_deep(value)) return error("value nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  try {
    return value.dump(2);
  } catch (const json::exception& e) {
    return error(e.what());
  }
}

JsonFile read_json_file(const std::filesystem::path& path, JsonSyntax syntax) {
  JsonFile r;
  FileBytes f = read_file(path, kMaxJsonBytes);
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
    return r;
  }
  auto parsed = syntax == JsonSyntax::Json5
                    ? parse_json5(f.bytes, &r.forms, &r.refusal)
                    : parse_json(f.bytes, nullptr, LoneSurrogates::Refuse, &r.refusal);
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
