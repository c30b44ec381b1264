// Saving a provider, changing its key and deleting its models in "openclaw.json".
#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/configuration/provider_edits.hpp"

namespace ulmaro {

using json = nlohmann::json;

// Checks the input, fills every gap from the provider's defaults, then edits the gateway's
// configuration file in one callback. The edit is refused when the provider needs a plugin that is
// not present; otherwise the provider is written, and plugins the runtime would fetch at start are
// switched off. The result comes from provider_edits::answer, given the edit's outcome and any
// refusal text.
Result<std::string> configure_ai_provider(const ProviderConfig& config,
                                          const std::optional<std::filesystem::path>& runtime_dir) {
  if (config.provider.empty() || config.api_key.empty()) return error("provider 和 api_key 不能为空");
  // The stored key goes into a header of every vendor request the gateway makes.
  if (auto k = check_single_line("api_key", config.api_key); !k) return error(k.error());
  // An empty base_url counts as absent and falls back to the default below; only a non-empty one
  // has to be an http URL.
  if (config.base_url && !config.base_url->empty() && !is_http_url(*config.base_url))
    return error(std::string(kBadBaseUrl));

  ProviderDefaults defaults = provider_defaults(config.provider);
  provider_edits::Provider p;
  p.id = config.provider;
  p.api_key = config.api_key;
  // For api and base_url, a missing or empty input takes the provider's default. auth_header takes
  // the default only when it is absent, so an explicitly empty header is kept.
  p.api = config.api_type && !config.api_type->empty() ? *config.api_type : defaults.api;
  p.base_url = config.base_url && !config.base_url->empty() ? *config.base_url : defaults.base_url;
  p.auth_header = config.auth_header.value_or(defaults.auth_header);
  // A given model list replaces the defaults entirely, even when it is empty; each entry is
  // converted through gateway_model_entry.
  if (config.models) {
    p.models = json::array();
    for (const auto& m : *config.models) p.models.push_back(gateway_model_entry(m));
  } else {
    p.models = std::move(defaults.models);
  }
  // This runs after the defaults are applied, so a provider with a known base URL passes without
  // one. A provider with neither a default nor an input is refused.
  if (p.base_url.empty()) return error("自定义提供商需要提供 API 地址");

  // The candidate is the explicit default_model, else the string id of the first model, else
  // unset. For example, models [{id:"a"},{id:"b"}] with no default_model give "a".
  if (config.default_model && !config.default_model->empty())
    p.default_candidate = *config.default_model;
  else if (!p.models.empty() && p.models[0].contains("id") && p.models[0]["id"].is_string())
    p.default_candidate = p.models[0]["id"].get<std::string>();

  // Drawn before the file is touched, so a failing random source changes nothing.
  auto token = random_uuid_hex();
  if (!token) return error("生成网关令牌失败: " + token.error());

  // The runtime is empty when no runtime_dir is given or when the folder cannot be read; in both
  // cases the plugin check and the switch-off are skipped.
  const auto runtime = runtime_plugins_for(runtime_dir, "configure_ai_provider");
  bool generated = false;
  std::string refused;
  FetchedPlugins fetched;
  auto out =
      edit_openclaw_json({.create_dir = true, .missing_as_empty = true, .atomic = false}, [&](json& doc) {
        // Reset here so that every run of the callback starts with no refusal and nothing fetched.
        refused.clear();
        fetched = {};
        if (runtime)
          if (auto r = provider_needs_absent_plugin(doc, *runtime, p.id)) {
            refused = std::move(*r);
            // Returning false leaves the document unwritten; refused carries the reason to
            // answer().
            return false;
          }
        // The result is true when the pre-drawn token was put in as a new gateway auth token,
        // which is logged below.
        generated = provider_edits::configure_provider(doc, p, *token);
        // What the save writes, the runtime's gateway must start on offline.
        if (runtime && doc.is_object()) fetched = switch_off_fetched_plugins(doc, *runtime);
        return true;
      });
  // Logging happens only once the file was written. A refusal is logged as a warning; any other
  // failure is reported through answer() alone.
  if (out.written()) {
    if (generated) log::info(log::gateway_module, "configure_ai_provider: generated new gateway auth token");
    log::info(log::gateway_module, "configure_ai_provider: wrote provider '{}' api={} to {}", p.id, p.api,
              openclaw_json_path().string());
    log_fetched_plugins("configure_ai_provider", fetched);
  } else if (!refused.empty()) {
    log::warn(log::gateway_module, "configure_ai_provider: provider '{}' refused: {}", p.id, refused);
  }
  return provider_edits::answer(out, refused);
}

Result<std::string> update_ai_provider_key(const std::string& provider, const std::string& api_key) {
  // Unlike a full save, this edit does not create the configuration directory. It also does not
  // check plugins, since only the key changes.
  if (provider.empty() || api_key.empty()) return error("provider 和 api_key 不能为空");
  if (auto k = check_single_line("api_key", api_key); !k) return error(k.error());
  std::string refused;
  auto out =
      edit_openclaw_json({.create_dir = false, .missing_as_empty = true, .atomic = false}, [&](json& doc) {
        // update_key's error text becomes the refusal, and its ok() decides whether the document
        // is written.
        auto r = provider_edits::update_key(doc, provider, api_key);
        if (!r) refused = r.error();
        return r.ok();
      });
  return provider_edits::answer(out, refused);
}

Result<std::string> delete_ai_model(const std::string& provider, const std::string& model_id) {
  // The model_id is not checked for line breaks, because it goes into no header.
  if (provider.empty() || model_id.empty()) return error("provider 和 model_id 不能为空");
  std::string refused;
  auto out =
      edit_openclaw_json({.create_dir = false, .missing_as_empty = true, .atomic = false}, [&](json& doc) {
        auto r = provider_edits::delete_model(doc, provider, model_id);
        if (!r) refused = r.error();
        return r.ok();
      });
  return provider_edits::answer(out, refused);
}

}  // namespace ulmaro
