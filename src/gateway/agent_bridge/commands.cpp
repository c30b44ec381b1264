// Command rows: Agents, their workspace files and skills, and the browser-extension bridge.
#include "commands/command.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"

namespace ulmaro {

namespace {

// Each row pairs a command name with Mode::Async and a handler that pulls its named arguments out
// of Args and turns the callee's Result into an answer with to_answer.
const Command rows[] = {
    {"delete_openclaw_agent", Mode::Async,
     [](App& app, const Args& a) {
       // Passed on as sent: delete_openclaw_agent trims the id and checks it against the agent-id
       // rule itself.
       auto agent_id = a.text("agentId");
       // Delete and register get the shared client pointer, which the deletion hands on to a
       // late-answer wait; the file commands only need a reference.
       return to_answer(delete_openclaw_agent(app.client, app.tasks, agent_id));
     }},
    {"register_openclaw_agent", Mode::Async,
     [](App& app, const Args& a) {
       // check_agent_id inside register_openclaw_agent validates this id before any folder is
       // made.
       auto agent_id = a.text("agentId");
       auto agent_name = a.text("agentName");
       auto identity = a.text("identityContent");
       return to_answer(
           register_openclaw_agent(app.client, app.events, app.tasks, agent_id, agent_name, identity));
     }},
    {"ensure_corvel_chrome_bridge", Mode::Async,
     [](App&, const Args&) { return to_answer(ensure_corvel_chrome_bridge()); }},
    {"register_corvel_chrome_mcp", Mode::Async,
     [](App&, const Args& a) {
       // A missing "probe" argument means false.
       bool probe = a.opt_bool("probe").value_or(false);
       return to_answer(register_corvel_chrome_mcp(probe));
     }},
    {"install_corvel_chrome", Mode::Async,
     [](App&, const Args& a) {
       a.opt_bool("force");  // accepted, changes nothing: every install copies anew
       return to_answer(install_corvel_chrome());
     }},
    {"write_openclaw_agent_skill", Mode::Async,
     [](App&, const Args& a) {
       auto agent_id = a.text("agentId");
       auto skill_name = a.text("skillName");
       auto content = a.text("content");
       return to_answer(write_openclaw_agent_skill(agent_id, skill_name, content));
     }},
    {"write_openclaw_agent_file", Mode::Async,
     [](App& app, const Args& a) {
       auto agent_id = a.text("agentId");
       auto file_type = a.text("fileType");
       auto content = a.text("content");
       return to_answer(write_openclaw_agent_file(*app.client, agent_id, file_type, content));
     }},
    {"read_openclaw_agent_file", Mode::Async,
     [](App& app, const Args& a) {
       auto agent_id = a.text("agentId");
       auto file_type = a.text("fileType");
       return to_answer(read_openclaw_agent_file(*app.client, agent_id, file_type));
     }},
};

}  // namespace

// The span views a static array, so it stays valid for the whole run of the program.
std::span<const Command> agent_bridge_commands() { return rows; }

}  // namespace ulmaro
