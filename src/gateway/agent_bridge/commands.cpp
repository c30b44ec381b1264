// Command rows: Agents, their workspace files and skills, and the browser-extension bridge.
#include "commands/command.hpp"

namespace ulmaro {

namespace {

const Command rows[] = {
    {"delete_openclaw_agent", Mode::Async,
     [](App&, const Args& a) {
       a.text("agentId");
       return not_implemented(a);
     }},
    {"register_openclaw_agent", Mode::Async,
     [](App&, const Args& a) {
       a.text("agentId"); a.text("agentName"); a.text("identityContent");
       return not_implemented(a);
     }},
    {"ensure_corvel_chrome_bridge", Mode::Async, [](App&, const Args& a) { return not_implemented(a); }},
    {"register_corvel_chrome_mcp", Mode::Async,
     [](App&, const Args& a) {
       a.opt_bool("probe");
       return not_implemented(a);
     }},
    {"install_corvel_chrome", Mode::Async,
     [](App&, const Args& a) {
       a.opt_bool("force");
       return not_implemented(a);
     }},
    {"write_openclaw_agent_skill", Mode::Async,
     [](App&, const Args& a) {
       a.text("agentId"); a.text("skillName"); a.text("content");
       return not_implemented(a);
     }},
    {"write_openclaw_agent_file", Mode::Async,
     [](App&, const Args& a) {
       a.text("agentId"); a.text("fileType"); a.text("content");
       return not_implemented(a);
     }},
    {"read_openclaw_agent_file", Mode::Async,
     [](App&, const Args& a) {
       a.text("agentId"); a.text("fileType");
       return not_implemented(a);
     }},
};

}  // namespace

std::span<const Command> agent_bridge_commands() { return rows; }

}  // namespace ulmaro
