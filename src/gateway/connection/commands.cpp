// Command rows: The gateway connection: token, state, connect, requests, agents, chat, and what the
// page asks of the gateway about WeCom and the connection's health.
#include "commands/command.hpp"
#include "gateway/connection/agents.hpp"
#include "gateway/connection/connection.hpp"

namespace ulmaro {

namespace {

// Each row pairs a command name with a Mode and a handler; the whole array is what
// connection_commands hands out.
const Command rows[] = {
    {"get_openclaw_token", Mode::Sync, [](App&, const Args&) { return to_answer(get_openclaw_token()); }},
    {"disconnect_gateway", Mode::Sync,
     [](App& app, const Args&) -> Answer { return json(disconnect_gateway(*app.client)); }},
    {"get_connection_state", Mode::Sync,
     [](App& app, const Args&) -> Answer { return json(get_connection_state(*app.client)); }},
    {"connect_gateway", Mode::Async,
     [](App& app, const Args& a) -> Answer {
       // All three arguments are optional: without a token, connect_gateway uses the one in
       // openclaw.json as it is then, and without startup_wait_secs it waits up to 120 seconds for
       // a gateway it starts.
       ConnectArgs args{a.opt_text("url"), a.opt_text("token"), a.opt_integer("startup_wait_secs")};
       // The shared handle goes in, not a reference: the handshake runs on the gateway loop, and a
       // refused start may leave a watch running on app.tasks.
       return to_answer(connect_gateway(app.client, app.events, args, app.tasks));
     }},
    {"gateway_rpc", Mode::Async,
     [](App& app, const Args& a) {
       auto method = a.text("method");
       auto params = a.any("params");
       return to_answer(gateway_rpc(*app.client, method, std::move(params)));
     }},
    {"get_channels", Mode::Async, [](App& app, const Args&) { return to_answer(get_channels(*app.client)); }},
    {"send_message", Mode::Async,
     [](App& app, const Args& a) -> Answer {
       auto channel = a.text("channel");
       auto content = a.text("content");
       return to_answer(send_message(*app.client, channel, content));
     }},
    {"list_agents", Mode::Async, [](App& app, const Args&) { return to_answer(list_agents(*app.client)); }},
    {"chat_with_agent", Mode::Async,
     [](App&, const Args& a) {
       auto agent = a.text("agentId");
       auto message = a.text("message");
       // Unlike the rows around it, this one needs no client: only the agent id and the message
       // are passed on.
       return to_answer(chat_with_agent(agent, message));
     }},
    // A row of the connection's: the save ends with the running gateway taking it.
    {"save_wecom_accounts", Mode::Async,
     [](App& app, const Args& a) {
       std::vector<WecomAccount> accounts;
       auto list = a.json_list("accounts");
       for (std::size_t i = 0; i < list.size(); ++i) {
         // Each entry is checked for repetition at its index before it is decoded; a decode error
         // goes to a.fail under "accounts" with the decoder's message.
         a.refuse_repeated("accounts", i);
         auto account = decode_wecom_account(list[i]);
         if (!account) a.fail("accounts", account.error());
         accounts.push_back(std::move(*account));
       }
       // With no plugin-directory provider set, nullopt is passed on.
       const auto plugin = app.wecom_plugin_dir ? app.wecom_plugin_dir() : std::nullopt;
       return to_answer(save_wecom_accounts_to_gateway(app.client, app.events, app.tasks, accounts, plugin));
     }},
    {"get_wecom_status", Mode::Async,
     [](App& app, const Args&) { return to_answer(get_wecom_status(*app.client)); }},
    {"get_gateway_diag", Mode::Sync,
     [](App& app, const Args&) -> Answer { return get_gateway_diag(*app.client); }},
};

}  // namespace

// The span views a namespace-scope array, so it stays valid for the whole run.
std::span<const Command> connection_commands() { return rows; }

}  // namespace ulmaro
