// Agents, their workspace files and skills, and the browser-extension bridge. An agent lives in two
// folders of the gateway home, agents/<id> and workspace/<id>; the gateway itself is asked over
// the connection to create and delete it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ulmaro {

struct GatewayClient;

// ---- Agent ids ----

// The id as it stands (nothing trimmed): 1 to 64 ASCII letters, digits, "_" and "-", starting
// with a letter or digit. Every path built from an id goes through this, so an id can never name
// a folder outside the agent's own. "Agent ID 不能为空" or the rule's text.
Result<std::string> check_agent_id_exact(std::string_view id);
// The same on the id trimmed of Unicode white space; the trimmed id is the answer.
Result<std::string> check_agent_id(std::string_view text);

// ---- Registration ----

// The agent's standing files, with the display name in their headings.
std::string soul_md(std::string_view agent_name);
std::string agents_md(std::string_view agent_name);

// Prepares the agent's folders (copying the main agent's auth files when there is a main agent)
// and its three workspace files, then asks the gateway to create it (20 s) and to store its
// identity (15 s, outcome only logged). Answers the trimmed id. The files stay when the gateway
// is not connected or refuses. Never writes openclaw.json. Blocks the calling command thread.
Result<std::string> register_openclaw_agent(GatewayClient& client, std::string_view agent_id,
                                            std::string_view agent_name, std::string_view identity_content);

// How the gateway answered "agents.create" or "agents.delete": accepted, recorded for its next
// start (UNAVAILABLE with "applied-restart-required"), or refused with its code and message.
struct AgentAnswer {
  enum Kind { Accepted, Saved, Refused };
  Kind kind = Refused;
  std::string code;     // "error"."code" when a text, else ""
  std::string message;  // "error"."message" when a text, else the caller's default
};
// "ok" counts only as the JSON boolean true; any other frame shape is a refusal.
AgentAnswer judge_agent_answer(const nlohmann::json& frame, std::string_view missing_message);

// ---- Workspace files and skills ----

// "identity", "soul" or "memory" (exactly) as the workspace file's name; nothing otherwise.
std::optional<std::string> agent_file_name(std::string_view file_type);

// Writes IDENTITY.md, SOUL.md or MEMORY.md of the agent. When the local write fails the file is
// handed to the gateway as a queued "agents.files.set" (no answer awaited): "ok" then means
// queued, not stored.
Result<std::string> write_openclaw_agent_file(GatewayClient& client, std::string_view agent_id,
                                              std::string_view file_type, std::string_view content);
// The file's text. A missing or unreadable file (or one that is not UTF-8) queues
// "agents.files.get" and answers "": the content then reaches the page only as a gateway event.
Result<std::string> read_openclaw_agent_file(GatewayClient& client, std::string_view agent_id,
                                             std::string_view file_type);

// A skill name is one folder name: not empty, not "." or "..", no "/" and no NUL. Any other
// character is allowed, since skill names are the service's document codes (Chinese included).
bool is_skill_name(std::string_view name);
// workspace/<agentId>/skills/<skillName>/SKILL.md with the content, replacing an older one.
Result<std::string> write_openclaw_agent_skill(std::string_view agent_id, std::string_view skill_name,
                                               std::string_view content);

// ---- Deletion ----

// Whether the bot-identity document binds the id: some key whose folded form equals the id's,
// with an object value whose "bot_id" is a text that is not blank.
bool is_bound_agent_in(const nlohmann::json& bot_identity, std::string_view agent_id);

// Deletes an agent that one of this application's bots owns (bot-identity.json in the
// configuration directory): asks the gateway (20 s), then removes workspace/<id> and agents/<id>.
// Agents made elsewhere are refused. "deleted", also when a folder could not be removed.
Result<std::string> delete_openclaw_agent(GatewayClient& client, std::string_view agent_id);

// ---- Browser-extension bridge ----

// Rebuilds the installed extension package's dangling "node_modules" link; only logs on failure.
void fix_chrome_node_modules_link();

}  // namespace ulmaro
