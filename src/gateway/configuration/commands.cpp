// Command rows: Model providers, configuration files, web search, video models and WeCom.
#include "app/command_table.hpp"
#include "gateway/configuration/configuration.hpp"

namespace ulmaro {

namespace {

const Command rows[] = {
    {"read_corvel_config", Mode::Sync,
     [](App&, const Args& a) -> Answer { return read_corvel_config(a.text("key")); }},
    {"write_corvel_config", Mode::Sync,
     [](App&, const Args& a) -> Answer {
       auto key = a.text("key");
       auto value = a.any("value");
       if (auto r = write_corvel_config(key, value); !r) return error(r.error());
       return json("ok");
     }},
    {"restrict_config_file", Mode::Sync,
     [](App&, const Args& a) -> Answer {
       if (auto r = restrict_config_file(a.text("key")); !r) return error(r.error());
       return json("ok");
     }},
    {"configure_ai_provider", Mode::Async,
     [](App&, const Args& a) {
       a.text("provider"); a.text("apiKey"); a.opt_text("baseUrl"); a.opt_text("apiType"); a.opt_bool("authHeader"); a.opt_json_list("models"); a.opt_text("defaultModel");
       return not_implemented(a);
     }},
    {"update_ai_provider_key", Mode::Async,
     [](App&, const Args& a) {
       a.text("provider"); a.text("apiKey");
       return not_implemented(a);
     }},
    {"delete_ai_model", Mode::Async,
     [](App&, const Args& a) {
       a.text("provider"); a.text("modelId");
       return not_implemented(a);
     }},
    {"list_ai_providers", Mode::Sync, [](App&, const Args& a) { return not_implemented(a); }},
    {"get_ai_provider_config", Mode::Sync, [](App&, const Args& a) { return not_implemented(a); }},
    {"has_ai_provider", Mode::Sync, [](App&, const Args& a) { return not_implemented(a); }},
    {"set_agent_model", Mode::Async,
     [](App&, const Args& a) {
       a.text("agentId"); a.text("provider"); a.text("modelId");
       return not_implemented(a);
     }},
    {"set_default_model", Mode::Async,
     [](App&, const Args& a) {
       a.text("provider"); a.text("modelId");
       return not_implemented(a);
     }},
    {"get_agent_model", Mode::Sync,
     [](App&, const Args& a) {
       a.text("agentId");
       return not_implemented(a);
     }},
    {"test_ai_connection", Mode::Async,
     [](App&, const Args& a) {
       auto provider = a.text("provider");
       auto key = a.text("apiKey");
       auto base = a.opt_text("baseUrl");
       auto auth = a.opt_bool("authHeader");
       return to_answer(test_ai_connection(provider, key, base, auth));
     }},
    {"configure_web_search", Mode::Async,
     [](App&, const Args& a) {
       auto minimax = a.opt_text("minimaxKey");
       auto tavily = a.opt_text("tavilyKey");
       auto deepseek = a.opt_text("deepseekKey");
       return to_answer(configure_web_search(minimax, tavily, deepseek));
     }},
    {"get_web_search_config", Mode::Sync, [](App&, const Args&) -> Answer { return get_web_search_config(); }},
    {"test_video_model", Mode::Async,
     [](App&, const Args& a) {
       auto provider = a.text("provider");
       auto model = a.text("model");
       auto key = a.opt_text("apiKey");
       return to_answer(test_video_model(provider, model, key));
     }},
    {"set_video_config", Mode::Sync, [](App&, const Args& a) { return to_answer(set_video_config(a.json_list("models"))); }},
    {"get_video_config", Mode::Sync, [](App&, const Args&) -> Answer { return get_video_config(); }},
    {"get_wecom_status", Mode::Async, [](App&, const Args& a) { return not_implemented(a); }},
    {"save_wecom_accounts", Mode::Async,
     [](App&, const Args& a) {
       std::vector<WecomAccount> accounts;
       for (const auto& v : a.json_list("accounts")) {
         auto account = decode_wecom_account(v);
         if (!account) a.fail("accounts", account.error());
         accounts.push_back(std::move(*account));
       }
       return to_answer(save_wecom_accounts(accounts));
     }},
    {"get_wecom_accounts", Mode::Sync,
     [](App&, const Args&) -> Answer {
       json list = json::array();
       for (const auto& account : get_wecom_accounts()) list.push_back(json(encode_wecom_account(account)));
       return list;
     }},
};

}  // namespace

std::span<const Command> configuration_commands() { return rows; }

}  // namespace ulmaro
