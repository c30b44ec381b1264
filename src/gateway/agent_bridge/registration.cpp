// Agent ids, the standing files of a new agent, and its creation at the gateway.
#include <array>
#include <chrono>
#include <mutex>
#include <optional>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/connection/agents.hpp"
#include "gateway/connection/connection.hpp"

namespace ulmaro {

namespace fs = std::filesystem;
using nlohmann::json;

std::string soul_md(std::string_view agent_name) {
  std::string s = "# SOUL.md — ";
  s += agent_name;
  s += "\n\n_由乌玛罗机器人自动创建。_\n";
  return s;
}

std::string agents_md(std::string_view agent_name) {
  std::string s = "# AGENTS.md - ";
  s += agent_name;
  s += "\n";
  s += "\n"
       "Your workspace.\n"
       "\n"
       "## 频道规则\n"
       "\n"
       "- **多人频道**（群聊或社团频道，消息带 `<!-- 乌玛罗多人频道消息 -->` 注释块）：用户端会把 `ask_user` "
       "渲染成可点选项卡（点选项即回答，自由文本不会被当成回答）。需要别人回答时建议 @ 点名要问的人。\n"
       "- **DM 私聊**（消息无该注释块）：直接对话即可。\n"
       "\n"
       "## @ 成员规则\n"
       "\n"
       "在群聊 / 频道里 @ 其他成员（含其他机器人）时，**只用对方的乌玛罗 ID "
       "号，不用名字**（频道里可能重名，ID "
       "号才能唯一定位）。\n"
       "\n"
       "- 用户 ID：6 位纯数字，如 `100001`\n"
       "- 机器人 ID：9 位（6 位用户 ID + 3 位机器人编号），如 `100001008`\n"
       "- ID 从消息末尾的 `<!-- 乌玛罗多人频道消息 -->` 注释块取：`senderId` 是发这条消息的人/机器人，"
       "`mentionedIds` 是被 @ 的成员 ID 列表\n"
       "- 一个 `@` 跟一个 ID 号，要 @ 多个人就都写出来，例如 `@100001008 帮我查一下`\n";
  return s;
}

AgentAnswer judge_agent_answer(const json& frame, std::string_view missing_message) {
  AgentAnswer a;
  a.message = missing_message;
  if (!frame.is_object()) return a;
  if (auto ok = frame.find("ok"); ok != frame.end() && ok->is_boolean() && ok->get<bool>()) {
    a.kind = AgentAnswer::Accepted;
    return a;
  }
  if (auto err = frame.find("error"); err != frame.end() && err->is_object()) {
    if (auto c = err->find("code"); c != err->end() && c->is_string()) a.code = c->get<std::string>();
    if (auto m = err->find("message"); m != err->end() && m->is_string()) a.message = m->get<std::string>();
  }
  if (a.code == "UNAVAILABLE" && a.message.find("applied-restart-required") != std::string::npos)
    a.kind = AgentAnswer::Saved;
  return a;
}

namespace {

// The gateway's own per-agent files: a few kilobytes, more with a long model list.
constexpr std::size_t kMaxAgentStateBytes = 16u << 20;

// The gateway's agents write in these folders too: a link there is theirs, never followed.
constexpr FinalLink kAgentLinks = FinalLink::Never;

// Sends of "agents.create", and asks of the list after a cut-off, at most.
constexpr int kAttempts = 2;

// The new agent's private folder gets the main agent's credentials, so it can call the same
// models. A file the new agent already has is kept. The copies are owner-only: they are the
// gateway's private state and may hold keys. The main agent's folders are reached without
// following a link: one planted there would hand out whatever it names.
void copy_main_agent_files(const fs::path& home, const std::string& id) {
  const fs::path agents = home / "agents";
  const fs::path main_agent = agents / "main" / "agent";
  std::error_code ec;
  HeldFolder source = open_folder_below(agents, {"main", "agent"}, MissingFolder::Fail);
  if (!source) {
    if (!source.link && !fs::exists(fs::symlink_status(main_agent, ec)))
      log::info(log::gateway_module,
                "main agent legacy template not found ({}), relying on agents-add authInheritance",
                main_agent.string());
    else
      log::warn(log::gateway_module, "register_openclaw_agent: main agent files not copied: {}",
                source.error);
    return;
  }
  HeldFolder own = open_folder_below(agents, {id, "agent"}, MissingFolder::Create);
  if (HeldFolder sessions = open_folder_below(agents, {id, "sessions"}, MissingFolder::Create); !sessions)
    log::warn(log::gateway_module, "register_openclaw_agent: {}", sessions.error);
  if (!own) {
    log::warn(log::gateway_module, "register_openclaw_agent: {}", own.error);
    return;
  }
  for (const char* file : {"auth-profiles.json", "auth-state.json", "models.json"}) {
    if (!fs::exists(fs::symlink_status(source.path() / file, ec)) ||
        fs::exists(fs::symlink_status(own.path() / file, ec)))
      continue;
    if (auto r = copy_file_new(source.path() / file, own.path() / file, kMaxAgentStateBytes,
                               FileAccess::OwnerOnly, kAgentLinks);
        !r)
      log::warn(log::gateway_module, "copy {} failed: {}", file, r.error());
    else
      log::info(log::gateway_module, "copied {} to {}/agent/", file, id);
  }
}

// The identity through the gateway, which owns the file once the agent exists; a gateway that
// refuses it (one that does not know the new agent yet) gets it on disk instead. The error is the
// gateway's, for when neither way worked.
Result<void> store_identity(GatewayClient& client, const std::string& id, const HeldFolder& workspace,
                            std::string_view identity_content) {
  json identity = {{"agentId", id}, {"content", identity_content}, {"name", "IDENTITY.md"}};
  auto set = gateway_rpc_wait(client, "agents.files.set", std::move(identity), 15);
  std::string why;
  if (!set) {
    why = "写入机器人身份失败（RPC）：" + set.error();
  } else {
    auto answer = judge_agent_answer(*set, "unknown error");
    if (answer.kind == AgentAnswer::Accepted) return {};
    why = "写入机器人身份失败（Gateway 返回 " + answer.code + "）：" + answer.message;
  }
  log::warn(log::gateway_module, "register_openclaw_agent: identity write refused: {}", why);
  if (workspace) {
    auto written = write_file_atomic(workspace.path() / "IDENTITY.md", identity_content, FileAccess::KeepMode,
                                     kAgentLinks);
    if (written) {
      log::info(log::gateway_module, "register_openclaw_agent: identity of {} written to its workspace", id);
      return {};
    }
    log::warn(log::gateway_module, "register_openclaw_agent: identity file write failed: {}",
              written.error());
  }
  return error(why);
}

enum class Link { Up, None, Late };

// Up once the link has a connection that is still up, waiting up to kRegistrationRelinkWait for a new one
// while the last has ended. None at once when there is no connection at all: none was made, or it
// was disconnected on purpose.
Link wait_for_link(GatewayClient& client) {
  const auto deadline = std::chrono::steady_clock::now() + kRegistrationRelinkWait;
  for (;;) {
    const std::uint64_t seen = client.link_changes.count();
    std::optional<FrameSender> sender = client.outgoing_sender.get();
    if (!sender) return Link::None;
    if (!sender->closed()) return Link::Up;
    if (std::chrono::steady_clock::now() >= deadline) return Link::Late;
    client.link_changes.wait_past(seen, deadline);
  }
}

enum class Listed { Yes, No, Unknown };

// Whether the gateway lists the agent, asked on the link there is or the next one; an ask cut off
// in turn is asked again on the link after, twice at most.
Listed gateway_lists_agent(GatewayClient& client, const std::string& id) {
  for (int ask = 0; ask < kAttempts; ++ask) {
    if (wait_for_link(client) != Link::Up) return Listed::Unknown;
    RpcAttempt a = gateway_rpc_attempt(client, "agents.list", json::object(), 5);
    if (a.kind == RpcAttempt::NotSent || a.kind == RpcAttempt::LinkEnded) continue;
    if (a.kind != RpcAttempt::Answered) return Listed::Unknown;
    auto agents = agents_in_list_answer(a.frame);
    if (!agents) {
      log::warn(log::gateway_module, "register_openclaw_agent: agents.list: {}", agents.error());
      return Listed::Unknown;
    }
    for (const json& agent : *agents)
      if (agent.is_object())
        if (auto i = agent.find("id");
            i != agent.end() && i->is_string() && i->get_ref<const std::string&>() == id)
          return Listed::Yes;
    return Listed::No;
  }
  return Listed::Unknown;
}

Result<AgentAnswer> rpc_failure(const std::string& e) {
  log::warn(log::gateway_module, "register_openclaw_agent: agents.create rpc error: {}", e);
  return error("创建机器人失败（RPC）：" + e);
}

// What one "agents.create" came to: the end of the creation, or a request that surely did not
// create the agent, to be sent once more (its error, for when that cannot be done).
struct Attempted {
  std::optional<Result<AgentAnswer>> end;
  std::string error;
};

// Waits for a link, sends the creation, and after a cut-off (or no answer in time) looks at the
// gateway's list: there, the agent was created; missing, it was not; unknown, nobody can tell,
// and the answer says so rather than a failure that would have the bot withdrawn. `before` is the
// previous attempt's error.
Attempted attempt_create(GatewayClient& client, const std::string& id, const json& create,
                         const std::string& before) {
  if (std::optional<FrameSender> sender = client.outgoing_sender.get(); sender && sender->closed())
    log::info(log::gateway_module, "register_openclaw_agent: gateway link down, waiting for it to come back");
  switch (wait_for_link(client)) {
    case Link::Up:
      break;
    case Link::None:
      return {rpc_failure(before.empty() ? "Gateway not connected" : before), ""};
    case Link::Late:
      return {rpc_failure(before.empty() ? "Send failed: channel closed" : before), ""};
  }
  RpcAttempt a = gateway_rpc_attempt(client, "agents.create", create, 20);
  switch (a.kind) {
    case RpcAttempt::Answered:
      return {judge_agent_answer(a.frame, "unknown error"), ""};
    case RpcAttempt::NotConnected:
      return {rpc_failure(a.error), ""};
    case RpcAttempt::NotSent:
      log::warn(log::gateway_module, "register_openclaw_agent: agents.create for {} cut off: {}", id,
                a.error);
      return {std::nullopt, a.error};
    case RpcAttempt::LinkEnded:
      log::warn(log::gateway_module, "register_openclaw_agent: agents.create for {} cut off: {}", id,
                a.error);
      break;
    case RpcAttempt::TimedOut:
      break;
  }
  switch (gateway_lists_agent(client, id)) {
    case Listed::Yes:
      log::info(log::gateway_module, "register_openclaw_agent: {} was created before the link dropped", id);
      return {AgentAnswer{AgentAnswer::Accepted, "", ""}, ""};
    case Listed::No:
      if (a.kind == RpcAttempt::TimedOut) return {rpc_failure(a.error), ""};
      return {std::nullopt, a.error};
    case Listed::Unknown:
      break;
  }
  log::warn(log::gateway_module, "register_openclaw_agent: whether {} was created is unknown: {}", id,
            a.error);
  return {error(std::string(kRegistrationUnknownText) + "（RPC）：" + a.error), ""};
}

// "agents.create", sent once more when the first surely did not arrive: it never went out, or the
// gateway's list after the cut-off lacks the agent. The gateway's answer, whatever it says, is
// never sent again.
Result<AgentAnswer> create_agent(GatewayClient& client, const std::string& id, const json& create) {
  Attempted first = attempt_create(client, id, create, "");
  if (first.end) return *first.end;
  log::info(log::gateway_module, "register_openclaw_agent: sending agents.create for {} again", id);
  Attempted second = attempt_create(client, id, create, first.error);
  if (second.end) return *second.end;
  return rpc_failure(second.error);
}

// The agent's folders and standing files. A link in place of either of its folders would take the
// gateway's writes elsewhere: the registration ends there.
Result<HeldFolder> prepare_agent_folders(const fs::path& home, const std::string& id,
                                         std::string_view agent_name, std::string_view identity_content) {
  const fs::path workspaces = home / "workspace";
  (void)create_dirs(workspaces);
  HeldFolder held = open_folder_below(workspaces, {id}, MissingFolder::Create);
  if (held.link) return error("创建机器人失败：" + held.error);
  if (HeldFolder own = open_folder_below(home / "agents", {id}, MissingFolder::Fail); own.link)
    return error("创建机器人失败：" + own.error);
  copy_main_agent_files(home, id);
  if (!held) {
    log::warn(log::gateway_module, "register_openclaw_agent: {}", held.error);
    return held;
  }
  (void)open_folder_below(held.path(), {"sessions"}, MissingFolder::Create);
  (void)write_file_atomic(held.path() / "IDENTITY.md", identity_content, FileAccess::KeepMode, kAgentLinks);
  (void)write_file_atomic(held.path() / "SOUL.md", soul_md(agent_name), FileAccess::KeepMode, kAgentLinks);
  (void)write_file_atomic(held.path() / "AGENTS.md", agents_md(agent_name), FileAccess::KeepMode,
                          kAgentLinks);
  return held;
}

// One registration at a time looks whether the gateway must be restarted first: a second one of the same
// id finds the restart made.
std::mutex restart_turn;

// The gateway process listening now restarted when it deleted the agent `id` (or cannot be told from the one
// that did); its notes go once it is stopped.
Result<void> restart_if_id_deleted(const std::shared_ptr<GatewayClient>& client, const EventSink& events,
                                   TaskPool& pool, const std::string& id) {
  std::lock_guard turn(restart_turn);
  const auto& identity = client->seams.gateway_identity;
  auto why = restart_needed_to_create(id, identity ? identity() : std::nullopt);
  if (!why) return {};
  auto linked = restart_gateway(client, events, pool,
                                "register_openclaw_agent: " + *why +
                                    "; a gateway process gives an agent made again under an id it deleted "
                                    "an empty database",
                                [] { forget_agents_deleted_in_gateway(); });
  if (!linked) return error(linked.error());
  return {};
}

}  // namespace

Result<std::string> register_openclaw_agent(const std::shared_ptr<GatewayClient>& shared,
                                            const EventSink& events, TaskPool& pool,
                                            std::string_view agent_id, std::string_view agent_name,
                                            std::string_view identity_content) {
  GatewayClient& client = *shared;
  auto checked = check_agent_id(agent_id);
  if (!checked) return checked;
  const std::string id = *checked;
  // Before the agent's folders are made: the gateway's start makes an agent of each folder it finds.
  if (client.outgoing_sender.get())
    if (auto restarted = restart_if_id_deleted(shared, events, pool, id); !restarted)
      return error("创建机器人失败：Gateway 未能重启：" + restarted.error());
  const fs::path home = openclaw_home();
  auto held = prepare_agent_folders(home, id, agent_name, identity_content);
  if (!held) return error(held.error());

  if (!client.outgoing_sender.get()) return error("Gateway 未连接，无法创建机器人。请先连接 Gateway 再试。");

  json create = {{"name", id}, {"workspace", lossy_utf8((home / "workspace" / id).string())}};
  auto created = create_agent(client, id, create);
  if (!created) return error(created.error());
  const AgentAnswer& answer = *created;
  switch (answer.kind) {
    case AgentAnswer::Accepted:
      log::info(log::gateway_module, "register_openclaw_agent: agents.create ok for {}", id);
      break;
    case AgentAnswer::Saved:
      log::info(log::gateway_module,
                "register_openclaw_agent: {} saved, applied on next gateway start (applied-restart-required)",
                id);
      break;
    case AgentAnswer::Refused:
      log::warn(log::gateway_module, "register_openclaw_agent: agents.create failed code={} msg={}",
                answer.code, answer.message);
      return error("创建机器人失败（Gateway 返回 " + answer.code + "）：" + answer.message);
  }

  // The gateway writes an identity of its own while it creates the agent: ours goes in after.
  if (auto stored = store_identity(client, id, *held, identity_content); !stored)
    return error(stored.error());

  log::info(log::gateway_module, "register_openclaw_agent: {} done (via RPC only, no config file write)", id);
  return id;
}

}  // namespace ulmaro
