// Command rows: Model providers, configuration files, web search, video models and WeCom accounts.
#include "commands/command.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/configuration/keyring.hpp"

namespace ulmaro {

namespace {

// The page's "models" argument: absent or null means the provider's defaults.
std::optional<std::vector<ModelDesc>> decode_models(const Args& a) {
  // A missing or null argument gives nullopt, which means the provider's default models. An empty
  // list gives an empty vector instead, which is a different case.
  auto list = a.opt_json_list("models");
  if (!list) return std::nullopt;
  std::vector<ModelDesc> models;
  for (std::size_t i = 0; i < list->size(); ++i) {
    a.refuse_repeated("models", i);
    auto m = decode_model_desc((*list)[i]);
    // A model that cannot be decoded is reported against the "models" argument, with the decoder's
    // reason as the text.
    if (!m) a.fail("models", m.error());
    models.push_back(std::move(*m));
  }
  return models;
}

// runtime_dir is an optional callable on App. Without it the result is nullopt, and
// configure_ai_provider and configure_web_search then skip their plugin checks.
std::optional<std::filesystem::path> runtime_dir(const App& app) {
  return app.runtime_dir ? app.runtime_dir() : std::nullopt;
}

// Each row pairs a command name with its mode and a handler that reads the page's arguments and
// builds the answer.
const Command rows[] = {
    {"read_corvel_config", Mode::Sync,
     [](App&, const Args& a) -> Answer { return read_corvel_config(a.text("key")); }},
    {"write_corvel_config", Mode::Sync,
     [](App&, const Args& a) {
       auto key = a.text("key");
       auto value = a.any("value");
       // write_corvel_config returns no value, so "ok" is given to to_answer as the text to answer
       // with on success.
       return to_answer(write_corvel_config(key, value), "ok");
     }},
    {"restrict_config_file", Mode::Sync,
     [](App&, const Args& a) { return to_answer(restrict_config_file(a.text("key")), "ok"); }},
    // The remembered sign-in password lives in the desktop keyring, never in a configuration file.
    // Asynchronous: the Secret Service may ask the user to unlock the keyring.
    {"keyring_store_secret", Mode::Async,
     [](App&, const Args& a) {
       auto key = a.text("key");
       auto secret = a.text("secret");
       return to_answer(keyring_store_secret(key, secret), "ok");
     }},
    {"keyring_read_secret", Mode::Async,
     [](App&, const Args& a) -> Answer {
       auto r = keyring_read_secret(a.text("key"));
       if (!r) return error(r.error());
       // A failed read becomes an error. A lookup that found nothing answers null, and a found
       // secret answers its text.
       return *r ? json(**r) : json(nullptr);
     }},
    {"configure_ai_provider", Mode::Async,
     [](App& app, const Args& a) -> Answer {
       // The initialiser follows ProviderConfig's field order. provider and apiKey are read with
       // text, and the rest are optional, with models absent when the page sends none.
       ProviderConfig c{a.text("provider"),        a.text("apiKey"),         a.opt_text("baseUrl"),
                        a.opt_text("apiType"),     a.opt_bool("authHeader"), decode_models(a),
                        a.opt_text("defaultModel")};
       // Passing the runtime folder lets configure_ai_provider switch off the plugins the gateway
       // would fetch and refuse a provider whose plugin is absent.
       return to_answer(configure_ai_provider(c, runtime_dir(app)));
     }},
    {"update_ai_provider_key", Mode::Async,
     [](App&, const Args& a) -> Answer {
       auto provider = a.text("provider");
       auto key = a.text("apiKey");
       return to_answer(update_ai_provider_key(provider, key));
     }},
    {"delete_ai_model", Mode::Async,
     [](App&, const Args& a) -> Answer {
       auto provider = a.text("provider");
       auto model = a.text("modelId");
       return to_answer(delete_ai_model(provider, model));
     }},
    {"list_ai_providers", Mode::Sync, [](App&, const Args&) { return to_answer(list_ai_providers()); }},
    {"get_ai_provider_config", Mode::Sync,
     [](App&, const Args&) { return to_answer(get_ai_provider_config()); }},
    {"has_ai_provider", Mode::Sync, [](App&, const Args&) { return to_answer(has_ai_provider()); }},
    {"set_agent_model", Mode::Async,
     [](App&, const Args& a) -> Answer {
       auto agent = a.text("agentId");
       auto provider = a.text("provider");
       auto model = a.text("modelId");
       return to_answer(set_agent_model(agent, provider, model));
     }},
    {"set_default_model", Mode::Async,
     [](App&, const Args& a) -> Answer {
       auto provider = a.text("provider");
       auto model = a.text("modelId");
       return to_answer(set_default_model(provider, model));
     }},
    {"get_agent_model", Mode::Sync,
     [](App&, const Args& a) -> Answer {
       // "model" sorts before "overridden", so the generic answer keeps the record's field order.
       auto agent = a.text("agentId");
       auto model = get_agent_model(agent);
       if (!model) return error(model.error());
       // The ordered record is answered as is, so the "model" and "overridden" fields keep their
       // order.
       return std::move(*model);
     }},
    {"test_ai_connection", Mode::Async,
     [](App&, const Args& a) {
       auto provider = a.text("provider");
       auto key = a.text("apiKey");
       auto base = a.opt_text("baseUrl");
       auto auth = a.opt_bool("authHeader");
       // The probe asks the provider for its model list with a 10 s limit, which is why this
       // command runs asynchronously.
       return to_answer(test_ai_connection(provider, key, base, auth));
     }},
    {"configure_web_search", Mode::Async,
     [](App& app, const Args& a) {
       auto minimax = a.opt_text("minimaxKey");
       auto tavily = a.opt_text("tavilyKey");
       auto deepseek = a.opt_text("deepseekKey");
       // Each key is optional: an absent key keeps the stored one, and a blank one clears it.
       return to_answer(configure_web_search(minimax, tavily, deepseek, runtime_dir(app)));
     }},
    {"get_web_search_config", Mode::Sync,
     [](App&, const Args&) { return to_answer(get_web_search_config()); }},
    {"test_video_model", Mode::Async,
     [](App&, const Args& a) {
       auto provider = a.text("provider");
       auto model = a.text("model");
       auto key = a.opt_text("apiKey");
       return to_answer(test_video_model(provider, model, key));
     }},
    {"set_video_config", Mode::Sync,
     [](App&, const Args& a) { return to_answer(set_video_config(a.json_list("models"))); }},
    {"get_video_config", Mode::Sync, [](App&, const Args&) -> Answer { return get_video_config(); }},
    {"get_wecom_accounts", Mode::Sync,
     [](App&, const Args& a) -> Answer {
       // With an agent: the accounts deleting it switches off, also those bound to it by hand.
       const auto agent = a.opt_text("agentId");
       auto list = nlohmann::ordered_json::array();
       // With an agent, the list comes from wecom_accounts_bound_to. Without one, it comes from
       // get_wecom_accounts, which never fails and gives [] for a broken file.
       for (const auto& account : agent ? wecom_accounts_bound_to(*agent) : get_wecom_accounts())
         list.push_back(encode_wecom_account(account));
       return list;
     }},
};

}  // namespace

// The span covers the static rows array, so it stays valid for the whole run of the program.
std::span<const Command> configuration_commands() { return rows; }

}  // namespace ulmaro
