// Configuration and model providers: the configuration directories, "openclaw.json" and its edit
// cycle, providers and models, web search, video models and WeCom accounts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace ulmaro {

// ---- Providers and models --------------------------------------------------------------------

// One model of a provider, as the page sends it and as stored under the provider.
struct ModelDesc {
  std::string id;
  std::string name;
  bool reasoning = false;
  std::vector<std::string> input;
  std::int64_t contextWindow = 0;
  std::int64_t maxTokens = 0;
};

// From an object (by key; "id" and "name" required) or from an array of exactly the six fields in
// order. The error is the reason the page's argument could not be decoded.
Result<ModelDesc> decode_model_desc(const nlohmann::json& value);
// An object with all six keys, defaults included.
nlohmann::json encode_model_desc(const ModelDesc& model);

// What a built-in provider fills in for the values the caller leaves out.
struct ProviderDefaults {
  std::string api;       // "openai-completions" or "anthropic-messages"
  std::string base_url;  // empty for a provider not in the table
  bool auth_header = false;
  nlohmann::json models;  // array of model objects with the six keys
};

// The built-in table of seven providers; an unknown identifier (compared byte for byte) gives
// "openai-completions", an empty base address, no vendor header and no models.
ProviderDefaults provider_defaults(std::string_view provider);

// The mask under which provider and web-search keys leave the native side: first 6 characters,
// "****", last 4 for keys of more than 8 characters; "已配置" otherwise. Counted in characters,
// on the key as stored.
std::string mask_api_key(std::string_view key);

// The default model of a parsed "openclaw.json": agents.defaults.model when it is a non-empty
// text, or its "primary" when that is a non-empty text.
std::optional<std::string> read_default_model(const nlohmann::json& doc);

// The lookup key of an agent identifier: combining marks dropped, ASCII capitals lowered, every
// other character kept (no normalisation).
std::string nfc_fold_key(std::string_view agent_id);

// list_ai_providers, get_ai_provider_config and has_ai_provider on a parsed "openclaw.json":
// every model of every keyed provider, masked, default first; the provider behind the default
// model or {"configured": false}; whether any provider has a key.
nlohmann::json list_ai_providers_in(const nlohmann::json& doc);
nlohmann::json get_ai_provider_config_in(const nlohmann::json& doc);
bool has_ai_provider_in(const nlohmann::json& doc);

// ---- Default and per-agent models ------------------------------------------------------------

// get_agent_model on a parsed "openclaw.json": {"model": text or null, "overridden": bool}.
nlohmann::ordered_json get_agent_model_in(const nlohmann::json& doc, const std::string& agent_id);

}  // namespace ulmaro
