/*
 * Reads a command's argument object from the page. Each typed getter finds its key, checks the
 * JSON type and converts the value. Every failure goes through fail, which throws an ArgError
 * naming the key and the command. Optional getters treat a missing key and null alike. Required
 * getters reject a missing key through required, and any accepts null.
 */
#include "commands/command.hpp"

namespace ulmaro {

const json* Args::find(std::string_view key) const {
  auto it = obj_.find(key);
  // The pointer points into the argument object, so it is valid only while that object lives.
  return it == obj_.end() ? nullptr : &*it;
}

void Args::fail(std::string_view key, std::string_view reason) const {
  // The message reads "invalid args `<key>` for command `<command>`: <reason>", with the reason
  // given by the caller.
  throw ArgError{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                 "`: " + std::string(reason)};
}

void Args::wrong_type(std::string_view key, const json& got, std::string_view expected) const {
  fail(key, invalid_type(got, expected));
}

void Args::refuse_repeated(std::string_view key, std::optional<std::size_t> index) const {
  // The record's location is written as "/" plus pointer_token of the key, then "/<index>" for an
  // element.
  std::string at = "/";
  at += pointer_token(key);
  if (index) {
    at += '/';
    at += std::to_string(*index);
  }
  for (const auto& p : members_under(repeated_, at)) {
    // Only the record's own members: deeper ones belong to a field, which refuses them by type.
    std::string_view token = std::string_view(p).substr(1);
    // An entry with another '/' lies deeper than a direct member and is skipped. The first direct
    // member found throws.
    if (token.find('/') != std::string_view::npos) continue;
    fail(key, "duplicate field `" + pointer_key(token) + "`");
  }
}

const json& Args::required(std::string_view key) const {
  const json* v = find(key);
  // fail never returns, so *v below is reached only when the key exists.
  if (!v) fail(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  return *v;
}

std::string Args::text(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_string()) wrong_type(key, v, "a string");
  return v.get<std::string>();
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const json* v = find(key);
  // A null value counts as absent.
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) wrong_type(key, *v, "a string");
  return v->get<std::string>();
}

bool Args::boolean(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_boolean()) wrong_type(key, v, "a boolean");
  return v.get<bool>();
}

std::optional<bool> Args::opt_bool(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) wrong_type(key, *v, "a boolean");
  return v->get<bool>();
}

static std::uint64_t as_u64(const Args& a, std::string_view key, const json& v) {
  // Non-negative numbers are accepted whether the parser stored them as unsigned or signed. -1
  // fails with "invalid value: integer `-1`, expected u64". Floats, strings and other shapes fail
  // as the wrong type. Neither failure call returns.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    a.fail(key, "invalid value: integer `" + std::to_string(i) + "`, expected u64");
  }
  a.wrong_type(key, v, "u64");
}

std::uint64_t Args::integer(std::string_view key) const { return as_u64(*this, key, required(key)); }

std::optional<std::uint64_t> Args::opt_integer(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return as_u64(*this, key, *v);
}

// The value is copied out, null included; only a missing key fails.
json Args::any(std::string_view key) const { return required(key); }

std::vector<std::string> Args::text_list(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_array()) wrong_type(key, v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // The first element that is not a string fails, and the error names the list's key.
    if (!e.is_string()) wrong_type(key, e, "a string");
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::vector<json> Args::json_list(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_array()) wrong_type(key, v, "a sequence");
  // The elements are copied without any check of their shape.
  return v.get<std::vector<json>>();
}

std::optional<std::vector<json>> Args::opt_json_list(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_array()) wrong_type(key, *v, "a sequence");
  return v->get<std::vector<json>>();
}

}  // namespace ulmaro
