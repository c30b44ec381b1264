// An agent's identity, soul and memory files and its skills, local first; the two file commands
// fall back to a request queued on the gateway connection.
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/sys.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/connection/connection.hpp"

namespace ulmaro {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The gateway's agents write these files too: a link there is theirs, never followed.
constexpr FinalLink kAgentLinks = FinalLink::Never;

// Queues one request without registering a waiter: the answer reaches the page only as a
// forwarded gateway event. The error is the not-connected text, "channel closed" or kChannelFull.
Result<void> queue_request(GatewayClient& client, std::string_view method, const json& params,
                           std::string not_connected) {
  // Each request gets a fresh id, but no waiter is registered under it.
  switch (send_frame(client, request_frame(new_request_id(), method, params))) {
    case SendStatus::Ok:
      return {};
    case SendStatus::NotConnected:
      return error(std::move(not_connected));
    case SendStatus::Full:
      return error(std::string(kChannelFull));
    case SendStatus::Closed:
      // Closed leaves the switch and reaches the "channel closed" error below, as any unlisted
      // status would.
      break;
  }
  return error("channel closed");
}

}  // namespace

// Matching is exact: "identity" gives IDENTITY.md, while "Identity" or "skills" give nullopt and
// an "Unknown file type" error.
std::optional<std::string> agent_file_name(std::string_view file_type) {
  if (file_type == "identity") return "IDENTITY.md";
  if (file_type == "soul") return "SOUL.md";
  if (file_type == "memory") return "MEMORY.md";
  return std::nullopt;
}

Result<std::string> write_openclaw_agent_file(GatewayClient& client, std::string_view agent_id,
                                              std::string_view file_type, std::string_view content) {
  auto file = agent_file_name(file_type);
  // The type is checked before the id, so a bad type is reported even when the id is bad too.
  if (!file) return error("Unknown file type: " + value_excerpt(file_type));
  // No path is built from agent_id until it passes the agent-id rule, so a value such as "../x"
  // never reaches the filesystem.
  if (auto id = check_agent_id_exact(agent_id); !id) return id;

  const fs::path workspaces = openclaw_home() / "workspace";
  const fs::path path = workspaces / std::string(agent_id) / *file;
  (void)create_dirs(workspaces);
  // The agent's folder is opened below the workspace root and created if it is missing.
  HeldFolder dir = open_folder_below(workspaces, {agent_id}, MissingFolder::Create);
  // A link in place of the agent's folder is refused outright: the gateway would follow it.
  if (dir.link) return error("无法写入 agent 文件 " + *file + "：" + dir.error);
  // Any other failure to open is only logged; the write then goes to the gateway instead.
  if (!dir)
    log::warn(log::gateway_module, "Failed to create agent dir {}: {}", path.parent_path().string(),
              dir.error);
  // Without a held folder, `written` carries the folder's error, so the same gateway fallback is
  // taken.
  auto written = dir ? write_file_atomic(dir.path() / *file, content, FileAccess::KeepMode, kAgentLinks)
                     : Result<void>(error(dir.error));
  // A local write that succeeds sends nothing to the gateway.
  if (written) {
    log::info(log::gateway_module, "write agent file to local: {}", path.string());
    return std::string("ok");
  }
  log::warn(log::gateway_module, "Failed to write local agent file: {}", written.error());

  json params = {{"agentId", agent_id}, {"content", content}, {"name", *file}};
  if (auto q = queue_request(client, "agents.files.set", params,
                             "无法写入 agent 文件 " + *file + "：本地写入失败且 Gateway 未连接");
      !q)
    return error(q.error());
  log::info(log::gateway_module, "write_openclaw_agent_file: sent Gateway RPC for {}/{}", agent_id,
            file_type);
  // Here "ok" means the request was queued, not that the gateway has written the file.
  return std::string("ok");
}

Result<std::string> read_openclaw_agent_file(GatewayClient& client, std::string_view agent_id,
                                             std::string_view file_type) {
  auto file = agent_file_name(file_type);
  if (!file) return error("Unknown file type: " + value_excerpt(file_type));
  if (auto id = check_agent_id_exact(agent_id); !id) return id;

  const fs::path path = openclaw_home() / "workspace" / std::string(agent_id) / *file;
  // Reading never creates the folder: if it is missing, the request goes to the gateway.
  HeldFolder dir = open_folder_below(path.parent_path().parent_path(), {agent_id}, MissingFolder::Fail);
  if (dir.link) return error("无法读取 agent 文件 " + *file + "：" + dir.error);
  std::error_code ec;
  // symlink_status counts a link in the file's place as present, and read_file with kAgentLinks
  // then refuses to follow it.
  if (dir && fs::exists(fs::symlink_status(dir.path() / *file, ec))) {
    FileBytes f = read_file(dir.path() / *file, kMaxAgentFileBytes, kAgentLinks);
    // Both a read error and content that is not valid UTF-8 fall through to the gateway request.
    if (f.err == 0 && is_utf8(f.bytes)) {
      log::info(log::gateway_module, "read agent file from local: {}", path.string());
      return std::move(f.bytes);
    }
    // The gateway would answer with the same file: past the limit the page gets the reason.
    if (f.err == EFBIG) return error("无法读取 agent 文件 " + *file + "：" + f.error);
    log::warn(log::gateway_module, "Failed to read local agent file: {}",
              f.err ? f.error : std::string("stream did not contain valid UTF-8"));
  }

  // Reached when the folder or the file is missing, or the local read failed for any reason other
  // than EFBIG.
  json params = {{"agentId", agent_id}, {"name", *file}};
  if (auto q = queue_request(client, "agents.files.get", params,
                             "无法读取 agent 文件 " + *file + "：本地文件不存在且 Gateway 未连接");
      !q)
    return error(q.error());
  log::info(log::gateway_module, "read_openclaw_agent_file: sent Gateway RPC for {}/{}", agent_id, file_type);
  // The content arrives later as a forwarded gateway event; an empty local file also returns an
  // empty string.
  return std::string();
}

// Only empty names, ".", "..", and names holding '/' or NUL are rejected, so "web-search" passes
// and "a/b" fails.
bool is_skill_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<std::string> write_openclaw_agent_skill(std::string_view agent_id, std::string_view skill_name,
                                               std::string_view content) {
  if (auto id = check_agent_id_exact(agent_id); !id) return id;
  if (!is_skill_name(skill_name)) return error("无效的 skill 名称: " + value_excerpt(skill_name));

  const fs::path workspaces = openclaw_home() / "workspace";
  (void)create_dirs(workspaces);
  // Creates workspace/<agent>/skills/<name> level by level, making each missing folder.
  HeldFolder dir = open_folder_below(workspaces, {agent_id, "skills", skill_name}, MissingFolder::Create);
  if (!dir) return error("创建 skill 目录失败: " + dir.error);
  // Unlike the file commands, a skill has no gateway fallback: a failed local write ends the
  // command.
  if (auto r = write_file_atomic(dir.path() / "SKILL.md", content, FileAccess::KeepMode, kAgentLinks); !r)
    return error("写入 skill 失败: " + r.error());
  log::info(log::gateway_module, "write_openclaw_agent_skill: {}/{} done", agent_id, skill_name);
  return std::string("ok");
}

}  // namespace ulmaro
