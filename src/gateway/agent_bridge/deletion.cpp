// Deleting an agent that one of this application's bots owns: the gateway first, then its folders.
#include "base/json_file.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/connection/connection.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool has_bot_id(const json& value) {
  if (!value.is_object()) return false;
  auto bot = value.find("bot_id");
  return bot != value.end() && bot->is_string() &&
         !trim_unicode_space(bot->get_ref<const std::string&>()).empty();
}

}  // namespace

bool is_bound_agent_in(const json& bot_identity, std::string_view agent_id) {
  if (!bot_identity.is_object()) return false;
  const std::string want = nfc_fold_key(agent_id);
  // Keys come in ascending order; the first that names the agent with a bot settles it.
  for (const auto& [key, value] : bot_identity.items())
    if (nfc_fold_key(key) == want && has_bot_id(value)) return true;
  return false;
}

Result<std::string> delete_openclaw_agent(GatewayClient& client, std::string_view agent_id) {
  std::string_view trimmed = is_utf8(agent_id) ? trim_unicode_space(agent_id) : agent_id;
  if (trimmed.empty()) return error("Agent ID 不能为空");
  // The bindings come from the remote service: a key like "../../x" must never become a folder
  // to remove, so the id passes the agent-id rule before it is looked up.
  auto checked = check_agent_id_exact(trimmed);
  if (!checked) return checked;
  const std::string id = *checked;

  const fs::path identity_path = corvel_config_dir() / "bot-identity.json";
  JsonFile identity = read_json_file(identity_path);
  if (!identity.ok() || !is_bound_agent_in(identity.value, id)) {
    log::warn(log::gateway_module, "delete_openclaw_agent: refused {} (not bound to any corvel bot in {})",
              id, identity_path.string());
    return error(
        "「" + id +
        "」不是乌玛罗机器人，不能从乌玛罗客户端删除 OpenClaw 账号。\n如需删除请在 OpenClaw 里操作。");
  }

  if (!client.outgoing_sender.get()) return error("Gateway 未连接，无法删除机器人。请先连接 Gateway 再试。");
  // The gateway takes the agent's bindings out with it, hand bindings among them, and finishes even
  // when this process dies before its answer: what binds the accounts is remembered first, so that the
  // next start or link switches them off (switch_off_wecom_accounts_without_agent).
  if (auto off = switch_off_wecom_accounts_without_agent("delete_openclaw_agent"); !off)
    log::warn(log::gateway_module, "delete_openclaw_agent: WeCom bindings not remembered: {}", off.error());
  // The agent's own folder is ours to remove, also when this process dies before the answer.
  note_agent_deletion(id);
  // The gateway process that deletes it must not make it again.
  note_agent_deleted_in_gateway(
      id, client.seams.gateway_identity ? client.seams.gateway_identity() : std::nullopt);
  auto deleted = gateway_rpc_wait(client, "agents.delete", json{{"agentId", id}}, 20);
  if (!deleted) {
    // The gateway may still finish it: the next start looks.
    end_agent_deletion(id, false);
    log::warn(log::gateway_module, "delete_openclaw_agent: agents.delete rpc error: {}", deleted.error());
    return error("删除机器人失败（RPC）：" + deleted.error());
  }
  auto answer = judge_agent_answer(*deleted, "");
  if (answer.kind == AgentAnswer::Refused) {
    end_agent_deletion(id, true);
    log::warn(log::gateway_module, "delete_openclaw_agent: agents.delete failed code={} msg={}", answer.code,
              answer.message);
    return error("删除机器人失败（Gateway 返回 " + answer.code + "）：" + answer.message);
  }
  const bool ok = answer.kind == AgentAnswer::Accepted;
  log::info(log::gateway_module, "delete_openclaw_agent: agents.delete {} for {} (ok={})",
            ok ? "ok" : "saved", id, ok);

  // The gateway drops the agent's bindings, not the WeCom accounts bound to it: unbound they would be
  // answered by its default agent. They go off, and stay off at the next start (config fix-ups).
  auto off = switch_off_wecom_accounts_of_agent(id);
  if (!off)
    log::warn(log::gateway_module, "delete_openclaw_agent: WeCom accounts of {} not switched off: {}", id,
              off.error());
  else
    for (const auto& account : *off)
      log::info(log::gateway_module,
                "delete_openclaw_agent: WeCom account {} switched off (agent {} deleted)", account, id);

  const int removed = remove_agent_folders(id, "delete_openclaw_agent");
  end_agent_deletion(id, true);
  if (removed > 0)
    log::info(log::gateway_module, "delete_openclaw_agent: cleaned {} leftover dir(s))", removed);
  // The user was told the accounts would go off.
  if (!off) return error("Agent「" + id + "」已删除，但绑定它的企业微信账号未能停用：" + off.error());
  return std::string("deleted");
}

}  // namespace ulmaro
