// Video-generation models: the ordered list in video.json, its masked listing and the key test
// against the video service.
#include <mutex>

#include "base/files.hpp"
#include "base/http_client.hpp"
#include "base/json_file.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "gateway/configuration/configuration.hpp"

namespace ulmaro {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The video service lives on the same vendor API host as the "minimax" provider.
constexpr std::string_view kVideoOrigin = "https://api.minimaxi.com";

// Guards origin_override, which each request reads and tests may set from another thread.
std::mutex origin_mu;
std::string origin_override;  // empty: the vendor's own origin

fs::path video_file() { return corvel_config_dir() / "video.json"; }

std::string trimmed(std::string_view s) { return std::string(trim_unicode_space(s)); }

// A member as text: a JSON string, else "".
std::string text_of(const json& entry, const char* key) {
  if (!entry.is_object()) return {};
  auto it = entry.find(key);
  // A member that is missing, or not a string, reads as "".
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The stored entries; none when the file is missing, unreadable or not the expected shape.
json stored_models() {
  JsonFile f = read_json_file(video_file());
  if (!f.ok() || !f.value.is_object()) return json::array();
  auto it = f.value.find("models");
  // A present "models" that is not an array also gives an empty list.
  return it != f.value.end() && it->is_array() ? *it : json::array();
}

// The first entry of that provider and model alone decides.
std::optional<std::string> stored_key(const json& models, const std::string& provider,
                                      const std::string& model) {
  // Provider and model must match exactly, case included. Once the first match is found, its key
  // decides: an empty or missing key gives nullopt even if a later duplicate has one.
  for (const auto& e : models) {
    if (!e.is_object()) continue;
    auto p = e.find("provider"), m = e.find("model");
    if (p == e.end() || m == e.end() || !p->is_string() || !m->is_string()) continue;
    if (p->get<std::string>() != provider || m->get<std::string>() != model) continue;
    auto k = e.find("apiKey");
    if (k != e.end() && k->is_string() && !k->get<std::string>().empty()) return k->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Counts whole characters through next_char. For example, "abcdefgh" gives "****efgh", four
// characters or fewer give "****", and blank input gives "".
std::string mask_key(std::string_view key) {
  std::string_view k = trim_unicode_space(key);
  // Start offsets of the characters, so the cut never splits one.
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < k.size();) {
    starts.push_back(pos);
    next_char(k, pos);
  }
  if (starts.empty()) return {};
  if (starts.size() <= 4) return "****";
  return "****" + std::string(k.substr(starts[starts.size() - 4]));
}

// The provider is ignored, so every provider shares one origin.
std::string video_endpoint_for(std::string_view /*provider*/) {
  std::lock_guard lk(origin_mu);
  return origin_override.empty() ? std::string(kVideoOrigin) : origin_override;
}

void set_video_origin_for_tests(std::string origin) {
  std::lock_guard lk(origin_mu);
  origin_override = std::move(origin);
}

Result<std::string> set_video_config(const std::vector<json>& models) {
  if (models.empty()) return error("至少需要配置一个视频模型");
  json stored = stored_models();
  json entries = json::array();
  std::string summary;
  for (const auto& v : models) {
    std::string provider = trimmed(text_of(v, "provider"));
    std::string model = trimmed(text_of(v, "model"));
    std::string name = trimmed(text_of(v, "name"));
    if (provider.empty() || model.empty()) return error("每个视频模型都需要 provider 和 model");
    std::string key = trimmed(text_of(v, "apiKey"));
    // A blank key keeps the stored key of the same provider and model, so the page can send back
    // masked entries without knowing their keys.
    if (key.empty()) {
      auto kept = stored_key(stored, provider, model);
      if (!kept) return error(model + " 的 API Key 不能为空");
      key = *kept;
    }
    if (auto k = check_single_line(model + " 的 API Key", key); !k) return error(k.error());
    if (!summary.empty()) summary += ", ";
    summary += provider + "/" + model;
    // The name may be empty; only provider, model and key are required.
    entries.push_back({{"apiKey", key}, {"model", model}, {"name", name}, {"provider", provider}});
  }
  fs::path dir = corvel_config_dir();
  if (auto d = create_dirs(dir); !d) return error("创建配置目录失败: " + d.error());
  auto text = pretty_json(json{{"models", entries}});
  if (!text) return error("序列化配置失败: " + text.error());
  fs::path path = dir / "video.json";
  // The file holds keys.
  if (auto w = write_file_atomic(path, *text, FileAccess::OwnerOnly); !w)
    return error("写入配置失败: " + w.error());
  // The summary lists only provider/model pairs, never keys.
  log::info(log::gateway_module, "set_video_config: {} 个模型 -> {} | {}", entries.size(), path.string(),
            summary);
  return std::string("ok");
}

// Keys are shown only masked. "configured" is false when the file is missing, unreadable or holds
// no entries.
json get_video_config() {
  json list = json::array();
  JsonFile f = read_json_file(video_file());
  json models = json::array();
  if (f.ok() && f.value.is_object()) {
    auto it = f.value.find("models");
    if (it != f.value.end() && it->is_array()) models = *it;
  }
  for (std::size_t i = 0; i < models.size(); ++i) {
    const json& e = models[i];
    list.push_back({{"apiKeyMasked", mask_key(text_of(e, "apiKey"))},
                    {"isDefault", i == 0},
                    {"model", text_of(e, "model")},
                    {"name", text_of(e, "name")},
                    {"provider", text_of(e, "provider")}});
  }
  return {{"configured", !list.empty()}, {"models", list}};
}

Result<std::string> test_video_model(const std::string& provider_arg, const std::string& model_arg,
                                     const std::optional<std::string>& api_key) {
  std::string provider = trimmed(provider_arg), model = trimmed(model_arg);
  if (provider.empty() || model.empty()) return error("provider 和 model 不能为空");
  std::string key = api_key ? trimmed(*api_key) : std::string();
  // As in set_video_config, a blank key falls back to the stored key of that provider and model.
  if (key.empty()) {
    auto kept = stored_key(stored_models(), provider, model);
    if (!kept) return error("缺少 API Key，请先填写");
    key = *kept;
  }
  // The key goes into the probe's Authorization header.
  if (auto k = check_single_line(model + " 的 API Key", key); !k) return error(k.error());

  HttpClientSettings settings;
  // Both the connect and the total time are capped at 20 seconds.
  settings.connect_timeout = settings.total_timeout = std::chrono::seconds(20);
  auto client = HttpClient::create(settings);
  if (!client) return error("连接失败: out of memory");
  HttpRequest req{"POST",
                  video_endpoint_for(provider) + "/v2/video_generation",
                  {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}},
                  json{{"model", model}}.dump()};
  // Bodies are requested only for non-2xx answers, since only those are read below.
  auto want_body = [](std::uint16_t s) { return s < 200 || s > 299; };
  HttpOutcome got = client->send(req, want_body);
  if (!got) {
    log::error(log::gateway_module, "test_video_model 请求失败: {}", got.error->text);
    if (got.error->kind == HttpFailure::Timeout) return error("连接超时，请检查网络");
    return error("连接失败: " + got.error->text);
  }
  const HttpResponse& r = *got.response;
  if (r.status >= 200 && r.status <= 299) return std::string("连接成功");
  // A body that failed to arrive is treated as empty, which a 400 below counts as success.
  std::string body = r.body_error ? std::string() : lossy_utf8(r.body);
  if (r.status == 401 || r.status == 403) {
    log::warn(log::gateway_module, "test_video_model 401/403: {}", utf8_prefix(body, 200));
    return error("API Key 无效，请检查后重试");
  }
  if (r.status == 400) {
    // The service refuses a probe without a prompt; that still proves the key and the model.
    if (body.empty() || body.find("2013") != std::string::npos ||
        body.find("invalid params") != std::string::npos)
      return std::string("连接成功");
    // Any other 400 is shown with at most the first 150 bytes of its body.
    return error("模型不可用：" + std::string(utf8_prefix(body, 150)));
  }
  // Every other status is logged with up to 200 bytes of the body and returned as an error with up
  // to 150.
  log::warn(log::gateway_module, "test_video_model {}: {}", status_line(r.status), utf8_prefix(body, 200));
  return error("服务器返回错误 (" + std::to_string(r.status) + "): " + std::string(utf8_prefix(body, 150)));
}

}  // namespace ulmaro
