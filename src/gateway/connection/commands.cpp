// Command rows: The gateway connection: token, state, connect, requests, agents and chat.
#include "app/command_table.hpp"

namespace ulmaro {

namespace {

const Command rows[] = {
    {"get_openclaw_token", Mode::Sync, [](App&, const Args& a) { return not_implemented(a); }},
    {"disconnect_gateway", Mode::Sync, [](App&, const Args& a) { return not_implemented(a); }},
    {"get_connection_state", Mode::Sync, [](App&, const Args& a) { return not_implemented(a); }},
    {"connect_gateway", Mode::Async,
     [](App&, const Args& a) {
       a.opt_text("url"); a.opt_text("token"); a.opt_integer("startup_wait_secs");
       return not_implemented(a);
     }},
    {"gateway_rpc", Mode::Async,
     [](App&, const Args& a) {
       a.text("method"); a.any("params");
       return not_implemented(a);
     }},
    {"get_channels", Mode::Async, [](App&, const Args& a) { return not_implemented(a); }},
    {"send_message", Mode::Async,
     [](App&, const Args& a) {
       a.text("channel"); a.text("content");
       return not_implemented(a);
     }},
    {"list_agents", Mode::Async, [](App&, const Args& a) { return not_implemented(a); }},
    {"chat_with_agent", Mode::Async,
     [](App&, const Args& a) {
       a.text("agentId"); a.text("message");
       return not_implemented(a);
     }},
};

}  // namespace

std::span<const Command> connection_commands() { return rows; }

}  // namespace ulmaro
