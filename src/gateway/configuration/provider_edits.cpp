/*
 * Applies the provider and model commands to a parsed "openclaw.json" held in memory.
 * configure_provider writes an entry under models.providers, sets agents.defaults.model only when
 * no default is set, and makes sure the gateway has a token. update_key, delete_model,
 * set_default_model and set_agent_model each change one spot in the document. ensure_object and
 * provider_entry create or find the nested objects, and merge_models combines model lists by id.
 * answer turns the outcome of the surrounding edit cycle into the command's reply.
 */
#include "gateway/configuration/provider_edits.hpp"

#include "gateway/configuration/configuration.hpp"

namespace ulmaro::provider_edits {

using json = nlohmann::json;

namespace {

// parent[key] as an object, replaced by `fresh` when absent or of another kind.
json& ensure_object(json& parent, const std::string& key, json fresh = json::object()) {
  // operator[] inserts null for a missing key; that null, like any non-object, is then replaced by
  // `fresh`.
  json& v = parent[key];
  if (!v.is_object()) v = std::move(fresh);
  return v;
}

json selection(const std::string& provider, const std::string& model_id) {
  return {{"primary", provider + "/" + model_id}};
}

// Only a string "id" counts. A model that is not an object, or whose id is a number, gives
// nullptr.
const std::string* text_id(const json& model) {
  if (!model.is_object()) return nullptr;
  auto it = model.find("id");
  return it != model.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The entry under models.providers, or nullptr when the document has none.
json* provider_entry(json& doc, const std::string& provider) {
  if (!doc.is_object()) return nullptr;
  auto models = doc.find("models");
  if (models == doc.end() || !models->is_object()) return nullptr;
  auto providers = models->find("providers");
  if (providers == models->end() || !providers->is_object()) return nullptr;
  auto it = providers->find(provider);
  return it == providers->end() ? nullptr : &*it;
}

// Each incoming model with a non-empty string id removes every stored model with that id and is
// appended at the end. Incoming models without an id are dropped, while stored ones without an id
// stay. For example, stored [a, b] plus incoming [a'] gives [b, a'].
void merge_models(json& entry, const json& incoming) {
  json merged = entry.contains("models") && entry["models"].is_array() ? entry["models"] : json::array();
  for (const auto& m : incoming) {
    const std::string* id = text_id(m);
    if (!id || id->empty()) continue;
    json kept = json::array();
    for (auto& old : merged) {
      const std::string* old_id = text_id(old);
      if (!old_id || *old_id != *id) kept.push_back(std::move(old));
    }
    kept.push_back(m);
    merged = std::move(kept);
  }
  entry["models"] = std::move(merged);
}

}  // namespace

bool configure_provider(json& doc, const Provider& p, const std::string& new_token) {
  if (!doc.is_object()) return false;

  // A freshly made "models" already holds {"providers":{}}; the next line covers an existing
  // models object that lacks "providers".
  json& models = ensure_object(doc, "models", {{"providers", json::object()}});
  if (!models.contains("providers")) models["providers"] = json::object();
  if (json& providers = models["providers"]; providers.is_object()) {
    auto it = providers.find(p.id);
    // An entry that is neither an object nor null holds nothing we could keep: it is replaced.
    if (it != providers.end() && (it->is_object() || it->is_null())) {
      json& entry = *it;
      // Keys of the entry other than the ones written below are kept as they were.
      if (entry.is_null()) entry = json::object();
      entry["baseUrl"] = p.base_url;
      entry["api"] = p.api;
      entry["apiKey"] = p.api_key;
      // Clearing authHeader when the flag is false keeps an earlier true from lingering.
      if (p.auth_header)
        entry["authHeader"] = true;
      else
        entry.erase("authHeader");
      merge_models(entry, p.models);
    } else {
      // A new entry takes p.models as given, without the id filtering merge_models applies to an
      // existing one.
      json entry = {{"baseUrl", p.base_url}, {"api", p.api}, {"apiKey", p.api_key}, {"models", p.models}};
      if (p.auth_header) entry["authHeader"] = true;
      providers[p.id] = std::move(entry);
    }
  }

  // The first configured provider names the default; a later one never replaces it.
  if (!p.default_candidate.empty() && !read_default_model(doc)) {
    json& agents = ensure_object(doc, "agents", {{"defaults", json::object()}});
    json& defaults = ensure_object(agents, "defaults");
    defaults["model"] = selection(p.id, p.default_candidate);
  }

  json& gateway = ensure_object(doc, "gateway", {{"auth", json::object()}});
  if (!gateway.contains("mode")) gateway["mode"] = "local";
  json& auth = ensure_object(gateway, "auth");
  bool generated = false;
  // A non-empty string token is kept. A missing, non-string or empty one is replaced by new_token,
  // and only then is true returned.
  if (!auth.contains("token") || !auth["token"].is_string() ||
      auth["token"].get_ref<const std::string&>().empty()) {
    auth["token"] = new_token;
    generated = true;
  }
  // The auth mode is set to "token" on every call, even when the token was kept.
  auth["mode"] = "token";
  return generated;
}

Result<void> update_key(json& doc, const std::string& provider, const std::string& api_key) {
  json* entry = provider_entry(doc, provider);
  // A wrong-kind entry is not a provider we stored: refused rather than overwritten.
  if (!entry || !(entry->is_object() || entry->is_null())) return error("未找到该提供商");
  (*entry)["apiKey"] = api_key;
  return {};
}

Result<void> delete_model(json& doc, const std::string& provider, const std::string& model_id) {
  // The default is checked before the provider is looked up, so the default model is refused even
  // when the provider entry is missing. The text is split at the first "/", so "a/b/c" is provider
  // "a" and model "b/c".
  if (auto def = read_default_model(doc)) {
    auto slash = def->find('/');
    if (slash != std::string::npos && def->compare(0, slash, provider) == 0 &&
        def->substr(slash + 1) == model_id)
      return error("默认模型不可删除，请先切换默认");
  }
  json* entry = provider_entry(doc, provider);
  // An unknown provider leaves nothing to delete, and the call counts as done.
  if (!entry) return {};
  if (entry->is_object()) {
    auto models = entry->find("models");
    if (models != entry->end() && models->is_array()) {
      json kept = json::array();
      for (auto& m : *models) {
        const std::string* id = text_id(m);
        if (!id || *id != model_id) kept.push_back(std::move(m));
      }
      *models = std::move(kept);
    }
  }
  // A null entry, or one left with no models array or an empty one, is removed.
  // doc["models"]["providers"] exists here because provider_entry found the entry through it.
  const json* left = entry->is_object() && entry->contains("models") ? &(*entry)["models"] : nullptr;
  if (!left || !left->is_array() || left->empty()) doc["models"]["providers"].erase(provider);
  return {};
}

// The command's answer after an edit cycle: "ok" with the reload line when written.
Result<std::string> answer(const EditOutcome& out, const std::string& declined) {
  // The order matters: a failed read or write wins over a refusal, and the reload line is logged
  // only for a written edit.
  if (auto failed = edit_error(out)) return error(*failed);
  if (out.status == EditOutcome::Declined) return error(declined);
  log_gateway_reload();
  return std::string("ok");
}

void set_default_model(json& doc, const std::string& provider, const std::string& model_id) {
  if (!doc.is_object()) return;
  json& agents = ensure_object(doc, "agents", {{"defaults", json::object()}});
  json& defaults = ensure_object(agents, "defaults");
  defaults["model"] = selection(provider, model_id);
}

void set_agent_model(json& doc, const std::string& agent_key, const std::string& provider,
                     const std::string& model_id) {
  if (!doc.is_object()) return;
  json& agents = ensure_object(doc, "agents", {{"entries", json::object()}});
  json& entries = ensure_object(agents, "entries");
  // operator[] creates the entry when the agent has none yet.
  json& entry = entries[agent_key];
  // A null entry counts as empty; one of another kind cannot carry a model and is replaced, since
  // the entries are rebuilt at the next gateway start anyway.
  if (!entry.is_object()) entry = json::object();
  entry["model"] = selection(provider, model_id);
}

}  // namespace ulmaro::provider_edits
