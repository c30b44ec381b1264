// The built-in providers and the model record the page sends and "openclaw.json" stores.
#include <array>
#include <limits>

#include "base/json_reader.hpp"
#include "gateway/configuration/configuration.hpp"

namespace ulmaro {

using json = nlohmann::json;

namespace {

// The reason text comes from invalid_type, which names the value found and the kind expected.
Error wrong(const json& got, std::string_view expected) { return error(invalid_type(got, expected)); }

// Each field reader leaves the record untouched and returns the reason when the value is of the
// wrong kind. Floats are refused even when integral: the stored value must stay an integer.
Result<std::string> read_text(const json& v) {
  if (!v.is_string()) return wrong(v, "a string");
  return v.get<std::string>();
}

Result<bool> read_bool(const json& v) {
  if (!v.is_boolean()) return wrong(v, "a boolean");
  return v.get<bool>();
}

Result<std::vector<std::string>> read_texts(const json& v) {
  if (!v.is_array()) return wrong(v, "a sequence");
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return wrong(e, "a string");
    out.push_back(e.get<std::string>());
  }
  return out;
}

// nlohmann parses non-negative literals as unsigned, so a typical 4096 takes the second branch.
// Values up to INT64_MAX pass, and 9223372036854775808 is refused with an "expected i64" text.
// Floats such as 5.0 reach the last line and are refused.
Result<std::int64_t> read_i64(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return error("invalid value: integer `" + std::to_string(u) + "`, expected i64");
    return static_cast<std::int64_t>(u);
  }
  return wrong(v, "i64");
}

// Applies one reader to the value and stores its result; the reason when the value is refused.
template <class T, class Reader>
std::optional<std::string> field(const json& v, T& out, Reader read) {
  // On a refused value, `out` is not assigned, so the record keeps whatever it held before.
  auto r = read(v);
  if (!r) return r.error();
  out = std::move(*r);
  return std::nullopt;
}

// Positional order of the array form, and the order set_field's cases follow: index 0 is "id",
// index 5 is "maxTokens".
constexpr std::array<const char*, 6> kFields = {"id",    "name",          "reasoning",
                                                "input", "contextWindow", "maxTokens"};

// Every index from 5 upward lands on maxTokens, so callers only pass indexes below kFields.size().
std::optional<std::string> set_field(ModelDesc& m, std::size_t i, const json& v) {
  switch (i) {
    case 0:
      return field(v, m.id, read_text);
    case 1:
      return field(v, m.name, read_text);
    case 2:
      return field(v, m.reasoning, read_bool);
    case 3:
      return field(v, m.input, read_texts);
    case 4:
      return field(v, m.contextWindow, read_i64);
    default:
      return field(v, m.maxTokens, read_i64);
  }
}

json model(const char* id, const char* name, bool reasoning, std::vector<std::string> input) {
  // All built-in models share a context window of 1000000 and a maxTokens of 98304.
  return encode_model_desc({id, name, reasoning, std::move(input), 1000000, 98304});
}

}  // namespace

Result<ModelDesc> decode_model_desc(const json& value) {
  ModelDesc m;
  // Array form: exactly six values in kFields order, all required, e.g.
  // ["m","M",false,["text"],8192,1024]. A wrong length is refused before any field is read.
  if (value.is_array()) {
    if (value.size() != kFields.size())
      return error("invalid length " + std::to_string(value.size()) +
                   ", expected struct ModelDesc with 6 elements");
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (auto e = set_field(m, i, value[i])) return error(*e);
    return m;
  }
  if (!value.is_object()) return wrong(value, "struct ModelDesc");
  // Object form: only "id" and "name" (i < 2) are required. A missing later field keeps the value
  // the fresh ModelDesc holds, and unknown keys are ignored.
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    auto it = value.find(kFields[i]);
    if (it == value.end()) {
      if (i < 2) return error(std::string("missing field `") + kFields[i] + "`");
      continue;
    }
    if (auto e = set_field(m, i, *it)) return error(*e);
  }
  return m;
}

json encode_model_desc(const ModelDesc& m) {
  // All six keys are always written, so the result decodes again through the object branch of
  // decode_model_desc.
  return json{{"id", m.id},
              {"name", m.name},
              {"reasoning", m.reasoning},
              {"input", m.input},
              {"contextWindow", m.contextWindow},
              {"maxTokens", m.maxTokens}};
}

// The gateway's copy leaves out what is unset. An empty name becomes the id, and an empty input
// list is dropped. A contextWindow or maxTokens of 0 or below is omitted.
json gateway_model_entry(const ModelDesc& m) {
  json out = encode_model_desc(m);
  if (m.name.empty()) out["name"] = m.id;
  if (m.input.empty()) out.erase("input");
  if (m.contextWindow <= 0) out.erase("contextWindow");
  if (m.maxTokens <= 0) out.erase("maxTokens");
  return out;
}

// A known provider gets its API style, base URL, a boolean and its built-in models. Only anthropic
// uses "anthropic-messages" and sets the boolean to true. Any other name gets the chat style with
// an empty URL and no models, which provider_probe_request refuses unless the caller gives a URL.
ProviderDefaults provider_defaults(std::string_view provider) {
  const char* chat = "openai-completions";
  if (provider == "qwen")
    return {chat, "https://dashscope.aliyuncs.com/compatible-mode/v1", false,
            json::array({model("qwen3.8-max", "Qwen3.8 Max", false, {"text"})})};
  if (provider == "zhipu")
    return {chat, "https://open.bigmodel.cn/api/paas/v4", false,
            json::array({model("glm-5.2", "GLM-5.2", false, {"text"})})};
  if (provider == "openai")
    return {chat, "https://api.openai.com/v1", false,
            json::array({model("gpt-5.5", "GPT-5.5", false, {"text", "image"})})};
  if (provider == "minimax")
    return {chat, "https://api.minimaxi.com/v1", false,
            json::array({model("MiniMax-M3", "MiniMax M3", true, {"text", "image"})})};
  if (provider == "deepseek")
    return {chat, "https://api.deepseek.com/v1", false,
            json::array({model("deepseek-v4-pro", "DeepSeek V4 Pro", true, {"text"}),
                         model("deepseek-v4-flash", "DeepSeek V4 Flash", false, {"text"})})};
  if (provider == "moonshot")
    return {chat, "https://api.moonshot.cn/v1", false,
            json::array({model("kimi-k3", "Kimi K3", false, {"text"})})};
  if (provider == "anthropic")
    return {"anthropic-messages", "https://api.anthropic.com", true,
            json::array({model("claude-sonnet-5", "Claude Sonnet 5", false, {"text", "image"})})};
  return {chat, "", false, json::array()};
}

}  // namespace ulmaro
