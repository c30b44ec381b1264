// What the page asks of the stored providers: the listing, the default provider, whether any is
// usable. Read-only: these never write "openclaw.json"; they fail only on a file they cannot use.
#include <algorithm>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "gateway/configuration/configuration.hpp"

namespace ulmaro {

using json = nlohmann::json;

namespace {

const json* member(const json& v, const std::string& key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Walks the keys in turn; a missing key or a step through a non-object gives nullptr.
const json* path(const json& doc, std::initializer_list<std::string> keys) {
  const json* v = &doc;
  for (const auto& k : keys)
    if (!(v = member(*v, k))) return nullptr;
  return v;
}

// Whether the text holds anything but Unicode white space.
bool has_content(std::string_view s) { return !trim_unicode_space(s).empty(); }

// A missing or non-string apiKey gives an empty text, which has_content treats as unconfigured.
std::string key_of(const json& entry) {
  const json* k = member(entry, "apiKey");
  return k && k->is_string() ? k->get<std::string>() : std::string();
}

struct Split {
  std::string provider, model;
};

// A default without "/" names nothing.
Split split_default(const std::optional<std::string>& text) {
  if (!text) return {};
  auto slash = text->find('/');
  if (slash == std::string::npos) return {};
  return {text->substr(0, slash), text->substr(slash + 1)};
}

}  // namespace

// starts holds the byte offset of each character as next_char steps through the key. A key of 8
// characters or fewer shows only "已配置". A longer key keeps its first six and last four characters,
// e.g. the 13-character "sk-abcdefghij" becomes "sk-abc****ghij".
std::string mask_api_key(std::string_view key) {
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < key.size();) {
    starts.push_back(pos);
    next_char(key, pos);
  }
  if (starts.size() <= 8) return "已配置";
  return std::string(key.substr(0, starts[6])) + "****" + std::string(key.substr(starts[starts.size() - 4]));
}

// Accepts a plain string or an object with a string "primary"; empty text in either place counts
// as no default.
std::optional<std::string> read_default_model(const json& doc) {
  const json* m = path(doc, {"agents", "defaults", "model"});
  if (!m) return std::nullopt;
  if (m->is_string() && !m->get_ref<const std::string&>().empty()) return m->get<std::string>();
  const json* primary = member(*m, "primary");
  if (primary && primary->is_string() && !primary->get_ref<const std::string&>().empty())
    return primary->get<std::string>();
  return std::nullopt;
}

// A row is made only for a provider with a non-blank key and for each of its models with a
// non-empty string id. The name falls back to the id.
json list_ai_providers_in(const json& doc) {
  json rows = json::array();
  const json* providers = path(doc, {"models", "providers"});
  if (!providers || !providers->is_object()) return rows;
  auto def = split_default(read_default_model(doc));
  // json objects iterate in ascending byte order of their keys.
  for (const auto& [id, entry] : providers->items()) {
    std::string key = key_of(entry);
    if (!has_content(key)) continue;
    std::string masked = mask_api_key(key);
    const json* models = member(entry, "models");
    if (!models || !models->is_array()) continue;
    for (const auto& m : *models) {
      const json* mid = member(m, "id");
      if (!mid || !mid->is_string() || mid->get_ref<const std::string&>().empty()) continue;
      const json* name = member(m, "name");
      std::string model_id = mid->get<std::string>();
      rows.push_back({{"provider", id},
                      {"model", model_id},
                      {"name", name && name->is_string() ? name->get<std::string>() : model_id},
                      {"apiKeyMasked", masked},
                      {"isDefault", !def.provider.empty() && def.provider == id && def.model == model_id}});
    }
  }
  // Moves the default row to the front and keeps the rest in key order.
  std::stable_partition(rows.begin(), rows.end(), [](const json& r) { return r["isDefault"].get<bool>(); });
  return rows;
}

// Configured means the default's provider entry exists and holds a non-blank key. Whether that
// provider lists the default's model is not checked.
json get_ai_provider_config_in(const json& doc) {
  const json unconfigured = {{"configured", false}};
  const json* m = path(doc, {"agents", "defaults", "model"});
  if (!m) return unconfigured;
  const json* text = m->is_string() ? m : member(*m, "primary");
  if (!text || !text->is_string()) return unconfigured;
  auto def = split_default(text->get<std::string>());
  if (def.provider.empty()) return unconfigured;
  const json* entry = path(doc, {"models", "providers", def.provider});
  if (!entry) return unconfigured;
  std::string key = key_of(*entry);
  if (!has_content(key)) return unconfigured;
  const json* base = member(*entry, "baseUrl");
  return {{"configured", true},
          {"provider", def.provider},
          {"model", def.model},
          {"baseUrl", base && base->is_string() ? base->get<std::string>() : std::string()},
          {"apiKeyMasked", mask_api_key(key)}};
}

// True as soon as any provider has a non-blank key. Unlike the listing, no models are required.
bool has_ai_provider_in(const json& doc) {
  const json* providers = path(doc, {"models", "providers"});
  if (!providers || !providers->is_object()) return false;
  for (const auto& [id, entry] : providers->items())
    if (has_content(key_of(entry))) return true;
  return false;
}

// A missing file gives each query its empty answer; one that cannot be read or parsed is named.
Result<json> list_ai_providers() {
  auto doc = read_openclaw_json_for_page();
  if (!doc) return error(doc.error());
  return list_ai_providers_in(*doc);
}

Result<json> get_ai_provider_config() {
  auto doc = read_openclaw_json_for_page();
  if (!doc) return error(doc.error());
  return get_ai_provider_config_in(*doc);
}

Result<bool> has_ai_provider() {
  auto doc = read_openclaw_json_for_page();
  if (!doc) return error(doc.error());
  return has_ai_provider_in(*doc);
}

}  // namespace ulmaro
