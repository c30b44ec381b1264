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

constexpr const char* kWho = "delete_openclaw_agent";

// The gateway took the agent: what still binds its accounts goes (a deletion it applies at its next
// start leaves the bindings until then), they stay off, and the agent's own folder, which the gateway
// leaves, is removed. Why the accounts could not be switched off, or nothing.
std::optional<std::string> finish_deleted(const std::string& id) {
  auto off = switch_off_wecom_accounts_of_agent(id);
  if (!off)
    log::warn(log::gateway_module, "delete_openclaw_agent: WeCom accounts of {} not switched off: {}", id,
              off.error());
  else
    for (const auto& account : *off)
      log::info(log::gateway_module,
                "delete_openclaw_agent: WeCom account {} switched off (agent {} deleted)", account, id);
  const int removed = remove_agent_folders(id, kWho);
  end_agent_deletion(id, true);
  if (removed > 0)
    log::info(log::gateway_module, "delete_openclaw_agent: cleaned {} leftover dir(s))", removed);
  if (!off) return off.error();
  return std::nullopt;
}

// The agent stays: its accounts are put back as they were.
void put_back(const WecomHold& hold, const std::string& id, std::string_view why) {
  if (hold.before.empty()) return;
  if (auto back = release_wecom_hold(hold); !back) {
    log::error(log::gateway_module, "delete_openclaw_agent: {}; WeCom accounts of {} left off: {}", why, id,
               back.error());
    return;
  }
  for (const auto& [account, was] : hold.before)
    log::info(log::gateway_module, "delete_openclaw_agent: {}; WeCom account {} put back as it was", why,
              account);
}

// The answer that came after the deletion's own wait, or none before its link ended.
void finish_late(const std::string& id, const WecomHold& hold, std::optional<json> frame) {
  if (!frame) {
    end_agent_deletion(id, false);
    // The gateway may have done it all the same; the next link or start looks again.
    finish_interrupted_agent_deletions();
    return;
  }
  auto answer = judge_agent_answer(*frame, "");
  if (answer.kind == AgentAnswer::Refused) {
    log::warn(log::gateway_module, "delete_openclaw_agent: late answer: agents.delete failed code={} msg={}",
              answer.code, answer.message);
    put_back(hold, id, "agents.delete refused late");
    end_agent_deletion(id, true);
    return;
  }
  log::info(log::gateway_module, "delete_openclaw_agent: late answer: agents.delete {} for {}",
            answer.kind == AgentAnswer::Accepted ? "ok" : "saved", id);
  (void)finish_deleted(id);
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

Result<std::string> delete_openclaw_agent(const std::shared_ptr<GatewayClient>& shared, TaskPool& pool,
                                          std::string_view agent_id) {
  GatewayClient& client = *shared;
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
  // What binds the accounts is remembered first (hand bindings among them), so that the next start or
  // link also knows an account the gateway unbinds along with the agent.
  if (auto off = switch_off_wecom_accounts_without_agent(kWho); !off)
    log::warn(log::gateway_module, "delete_openclaw_agent: WeCom bindings not remembered: {}", off.error());
  // The agent's own folder is ours to remove, also when this process dies before the answer.
  note_agent_deletion(id);
  // The accounts go off before the gateway is asked: it takes the agent and its bindings whenever it
  // gets to it, also after a wait given up, and an unbound account is answered by its default agent.
  auto hold = hold_off_wecom_accounts_of_agent(id);
  if (!hold) {
    end_agent_deletion(id, true);
    log::warn(log::gateway_module,
              "delete_openclaw_agent: {} not deleted, its WeCom accounts not switched off: {}", id,
              hold.error());
    return error("Agent「" + id + "」未删除：绑定它的企业微信账号未能先停用：" + hold.error());
  }
  for (const auto& [account, was] : hold->before)
    log::info(log::gateway_module,
              "delete_openclaw_agent: WeCom account {} switched off (agent {} to be deleted)", account, id);

  // The gateway process that deletes it must not make it again.
  note_agent_deleted_in_gateway(
      id, client.seams.gateway_identity ? client.seams.gateway_identity() : std::nullopt);
  auto sent = gateway_rpc_attempt_or_later(
      shared, "agents.delete", json{{"agentId", id}}, client.seams.agent_delete_wait_secs, pool,
      client.seams.agent_delete_late_wait,
      [id, held = *hold](std::optional<json> late) { finish_late(id, held, std::move(late)); });
  switch (sent.kind) {
    case RpcAttempt::Answered:
      break;
    case RpcAttempt::NotConnected:
    case RpcAttempt::NotSent:
      // Never reached the gateway: nothing of it happened.
      put_back(*hold, id, "agents.delete not sent");
      end_agent_deletion(id, true);
      log::warn(log::gateway_module, "delete_openclaw_agent: agents.delete rpc error: {}", sent.error);
      return error("删除机器人失败（RPC）：" + sent.error);
    case RpcAttempt::LinkEnded:
    case RpcAttempt::TimedOut:
      // The gateway may still do it: the accounts stay off, and the note stands for its late answer,
      // the next link or the next start.
      if (sent.kind == RpcAttempt::LinkEnded) end_agent_deletion(id, false);
      log::warn(log::gateway_module, "delete_openclaw_agent: agents.delete rpc error: {}", sent.error);
      return error("删除机器人失败（RPC）：" + sent.error +
                   "。绑定它的企业微信账号已停用；Gateway 再次应答时完成删除");
  }
  auto answer = judge_agent_answer(sent.frame, "");
  if (answer.kind == AgentAnswer::Refused) {
    put_back(*hold, id, "agents.delete refused");
    end_agent_deletion(id, true);
    log::warn(log::gateway_module, "delete_openclaw_agent: agents.delete failed code={} msg={}", answer.code,
              answer.message);
    return error("删除机器人失败（Gateway 返回 " + answer.code + "）：" + answer.message);
  }
  const bool ok = answer.kind == AgentAnswer::Accepted;
  log::info(log::gateway_module, "delete_openclaw_agent: agents.delete {} for {} (ok={})",
            ok ? "ok" : "saved", id, ok);
  // The user was told the accounts would go off.
  if (auto off = finish_deleted(id))
    return error("Agent「" + id + "」已删除，但绑定它的企业微信账号未能停用：" + *off);
  return std::string("deleted");
}

}  // namespace ulmaro
