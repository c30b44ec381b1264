// Agents, their workspace files and skills, and the browser-extension bridge. An agent lives in two
// folders of the gateway home, agents/<id> and workspace/<id>; the gateway itself is asked over
// the connection to create and delete it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_sink.hpp"
#include "base/result.hpp"
#include "base/task_pool.hpp"

namespace ulmaro {

struct GatewayClient;

// Every path built from an agent id goes through check_agent_id_exact (configuration.hpp), so an
// id can never name a folder outside the agent's own.

// ---- Registration ----

// The agent's standing files, with the display name in their headings.
std::string soul_md(std::string_view agent_name);
std::string agents_md(std::string_view agent_name);

// Prepares the agent's folders (copying the main agent's auth files, owner-only, when there is a
// main agent) and its three workspace files, then asks the gateway to create it (20 s) and, since
// the gateway writes an identity of its own while creating, to store ours as "IDENTITY.md" (15 s).
// The creation waits for a link (up to kRegistrationRelinkWait while the page links up again) and
// is sent at most twice: again only when the first never went out, or went out on a connection
// that ended and the gateway's agent list on the next link lacks the agent. When the list shows
// it, the agent was created; when the list cannot be had (asked on two links at most), nor after
// an answer that did not come in time, the answer begins with kRegistrationUnknownText.
// When the gateway refuses the identity, it is written into the workspace; when that fails too
// the answer is "写入机器人身份失败（Gateway 返回 {code}）：{message}" (or "（RPC）：{e}"). No link in
// place of the agent's folders is followed: one instead of workspace/<id> or agents/<id> refuses
// the registration ("创建机器人失败：<path>: ..."), one instead of the main agent's folders leaves
// its files uncopied. Answers the trimmed id. The files stay when the gateway is not connected or
// refuses. Never writes openclaw.json. Blocks the calling command thread.
// An id the gateway process listening now deleted (restart_needed_to_create, asked of
// seams.gateway_identity) gets that gateway restarted first (restart_gateway through `events` and `pool`),
// before any folder is made: one restart, its reason logged; a restart that does not link again ends
// the registration ("创建机器人失败：Gateway 未能重启：…").
Result<std::string> register_openclaw_agent(const std::shared_ptr<GatewayClient>& client,
                                            const EventSink& events, TaskPool& pool,
                                            std::string_view agent_id, std::string_view agent_name,
                                            std::string_view identity_content);

// ---- An agent id made again in the gateway process that deleted it ----
// That process keeps its judgement of the deleted agent's database, which it gives an agent made again under
// the same id: a database without tables, every chat failing and every later start refused. The deletions
// are noted in <config dir>/agents_deleted_in_gateway.json with the gateway process that makes them (its
// gateway_process_identity), before they are asked for.

// Notes that the gateway process `gateway` (nothing: one that cannot be told) deletes the agent `id`
// (folded). With `gateway` known, the notes of every other process go: it no longer listens.
void note_agent_deleted_in_gateway(std::string_view id, const std::optional<std::string>& gateway);
// Why the gateway process `gateway` must be restarted before an agent `id` is created: it deleted that id,
// or the process of a note for it cannot be told from `gateway`. Nothing when it need not.
std::optional<std::string> restart_needed_to_create(std::string_view id,
                                                    const std::optional<std::string>& gateway);
// Every note dropped: the gateway process was stopped.
void forget_agents_deleted_in_gateway();

// The gateway restarts itself when its configuration changes (its clients hear "shutdown" and a
// close), and the page links up again a reconnect delay after the drop. Measured with the real
// gateway: it listens again about 4 s after the close and the page's new link is up about 10.3 s
// after it. A registration caught by that waits this long for the new connection: room for the
// page's first try and the one after it.
inline constexpr std::chrono::seconds kRegistrationRelinkWait{30};
// How a registration's error begins when it cannot tell whether the gateway created the agent;
// the page keeps the bot then instead of taking it back.
inline constexpr std::string_view kRegistrationUnknownText = "无法确认机器人是否已创建";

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
// handed to the gateway as a queued "agents.files.set" {agentId, name: the file's name, content}
// (no answer awaited): "ok" then means queued, not stored. A link in place of the agent's folder
// is refused ("无法写入 agent 文件 <file>：<path>: ..."), never followed nor handed on.
Result<std::string> write_openclaw_agent_file(GatewayClient& client, std::string_view agent_id,
                                              std::string_view file_type, std::string_view content);
// Agent files are read up to this size; a larger one answers "无法读取 agent 文件 <file>：file
// larger than 4194304 bytes".
inline constexpr std::size_t kMaxAgentFileBytes = 4u << 20;
// The file's text. A missing or unreadable file (or one that is not UTF-8, a link, or not a
// regular file) queues "agents.files.get" {agentId, name: the file's name} and answers "": the
// content then reaches the page only as a gateway event. Links in the workspace are never
// followed, by reads or writes; one in place of the agent's folder is refused
// ("无法读取 agent 文件 <file>：<path>: ...").
Result<std::string> read_openclaw_agent_file(GatewayClient& client, std::string_view agent_id,
                                             std::string_view file_type);

// A skill name is one folder name: not empty, not "." or "..", no "/" and no NUL. Any other
// character is allowed, since skill names are the service's document codes (Chinese included).
bool is_skill_name(std::string_view name);
// workspace/<agentId>/skills/<skillName>/SKILL.md with the content, replacing an older one. The
// folders are made as needed; a link in place of any of them is refused, never followed.
Result<std::string> write_openclaw_agent_skill(std::string_view agent_id, std::string_view skill_name,
                                               std::string_view content);

// ---- Deletion ----

// Whether the bot-identity document binds the id: some key whose folded form equals the id's,
// with an object value whose "bot_id" is a text that is not blank.
bool is_bound_agent_in(const nlohmann::json& bot_identity, std::string_view agent_id);

// Deletes an agent that one of this application's bots owns (bot-identity.json in the
// configuration directory): holds its WeCom accounts off (hold_off_wecom_accounts_of_agent), notes the
// deletion (note_agent_deleted_in_gateway with seams.gateway_identity), asks the gateway
// (seams.agent_delete_wait_secs, 20 s), then removes workspace/<id> and agents/<id>. Agents made elsewhere
// are refused. "deleted", also when a folder could not be removed. A refusal, or a request that never went
// out, puts the accounts back; one the gateway has not answered in time leaves them off and the deletion
// noted, finished on `pool` when its answer comes late, else at the next link or start.
Result<std::string> delete_openclaw_agent(const std::shared_ptr<GatewayClient>& client, TaskPool& pool,
                                          std::string_view agent_id);

// ---- Browser-extension package ----

// A path as text for answers and messages: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);
// Whether two paths name the same place as written, component by component (a trailing "/" or a
// "." component aside); nothing is resolved on disk.
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

// skills/ulmaro-chrome in the configuration directory: the installed package.
std::filesystem::path ulmaro_chrome_dir();
// The top-level "version" of extension/manifest.json in the package folder when it is a string.
std::optional<std::string> ulmaro_chrome_version(const std::filesystem::path& package_dir);
// The generated package.json of the installed package for that version.
std::string chrome_package_json_text(std::string_view version);
// Writes package.json into the target with the source package's version ("0.0.0" when none).
Result<void> write_chrome_package_json(const std::filesystem::path& target_dir,
                                       const std::filesystem::path& source_dir);
// Makes <package>/node_modules a link to the runtime's openclaw/node_modules. A link elsewhere is
// replaced; a real folder or file there is left alone.
Result<void> link_chrome_node_modules(const std::filesystem::path& package_dir);
// Removes the older install location skills/corvel-chrome when it is a directory; only logs.
void cleanup_legacy_chrome_dir();
// Copies the runtime's package into the configuration directory (extension, src, docs and the
// three notices only), writes its package.json and links its modules. Answers
// {"dir","extensionDir","ok","updated","version"}. The legacy folder is removed only once the
// source package is known to exist. Blocks the calling command thread.
Result<nlohmann::json> install_corvel_chrome();
// ---- Tool-server registration ----

// A tool-server entry of openclaw.json: "command" (when a text) and the text elements of "args".
struct McpEntry {
  std::string command;
  std::vector<std::string> args;
};
// The entry of that name in the document: "mcp"."servers" first, then the older "mcp_servers".
std::optional<McpEntry> mcp_server_entry_in(const nlohmann::json& doc, std::string_view name);
// The same on openclaw.json; nothing when it cannot be read or parsed.
std::optional<McpEntry> mcp_server_entry(std::string_view name);
// Whether openclaw.json lists the name ("mcp_servers" asked first, then "mcp"."servers");
// nothing when the file cannot be read or parsed.
std::optional<bool> mcp_servers_contains(std::string_view name);
// Removes the older names "corvel-chrome" and "dorvik-chrome" from both maps, keeping the file
// as it was in openclaw.json.bak-legacy-chrome first. Touches nothing when neither is there.
void cleanup_legacy_chrome_mcp();
// Registers the package's bridge program as the tool server "ulmaro-chrome" through the gateway
// launcher's "mcp set", unless an equal entry is already there. `probe` shows only in the log.
// Blocks the calling command thread until the launcher ends.
Result<nlohmann::json> register_corvel_chrome_mcp(bool probe);

// ---- Bridge process ----

// What bridge.json records: the bridge's process id and its version when a text.
struct BridgeInfo {
  std::uint32_t pid = 0;
  std::optional<std::string> version;
};
// Nothing when the file cannot be read, is not JSON or has no "pid" integer in 0..4294967295.
std::optional<BridgeInfo> read_bridge_info(const std::filesystem::path& file);
// Whether the live process `pid` is our bridge: same user, its program is the file `node` (the
// runtime's), and its first argument is exactly `script` (the installed package's src/cli.js).
bool is_bridge_process(std::uint32_t pid, const std::filesystem::path& node,
                       const std::filesystem::path& script);
// "kill -TERM <pid>" through PATH, waited for; every failure ignored.
void stop_bridge_process(std::uint32_t pid);
// Keeps one bridge of the installed package's version running: leaves one of that version alone,
// replaces one of another version (TERM, then up to 10 checks `poll` apart), starts one when none
// runs. Answers the not-installed, already-running, bridge-started or start-failed object.
Result<nlohmann::json> ensure_corvel_chrome_bridge(
    std::chrono::milliseconds poll = std::chrono::milliseconds(200));

// Rebuilds the installed package's dangling "node_modules" link; only logs. Start-up, main thread.
void fix_chrome_node_modules_link();

}  // namespace ulmaro
