// A WeCom save the running gateway takes: restarted when it cannot load the channel in place, and
// answered once it runs the saved accounts.
#include <chrono>

#include "base/log.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/connection/connection.hpp"
#include "gateway/connection/connection_internal.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// How long a saved change may take to run: a channel change restarts the gateway in its own process,
// and a restart of ours starts it anew.
constexpr auto kLoadLimit = std::chrono::seconds(120);

bool linked(const GatewayClient& client) { return get_connection_state(client) == "Authenticated"; }

// A running gateway without the plugin knows no such channel ("unknown channel: wecom").
bool refuses_wecom_channel(const json& frame) {
  auto refused = wecom_status_refusal(frame);
  return refused && refused->find("unknown channel") != std::string::npos;
}

// A restart of the save's that the gateway refused is watched as a connect's refused start is.
void watch_if_refused(const std::shared_ptr<GatewayClient>& client, const EventSink& events, TaskPool& pool,
                      std::uint64_t disconnects) {
  if (!linked(*client) && client->disconnects.load() == disconnects && client->seams.start_refusal &&
      client->seams.start_refusal())
    watch_refused_start(client, events, pool, disconnects, false);
}

}  // namespace

Result<std::string> save_wecom_accounts_to_gateway(const std::shared_ptr<GatewayClient>& client,
                                                   const EventSink& events, TaskPool& pool,
                                                   const std::vector<WecomAccount>& accounts,
                                                   const std::optional<fs::path>& plugin_dir) {
  // Every connect of the save carries the count it was asked under: a disconnect of the user's ends it.
  const std::uint64_t disconnects = client->disconnects.load();
  const bool was_linked = linked(*client);
  std::string restart;
  if (was_linked && plugin_dir && !accounts.empty()) {
    auto probe = gateway_rpc_attempt(*client, "channels.status", {{"channel", "wecom"}}, 8);
    const auto at_spawn = spawned_wecom_plugin_stamp();
    if (probe.kind == RpcAttempt::Answered && refuses_wecom_channel(probe.frame))
      restart = "the running gateway was started without the WeCom plugin";
    else if (at_spawn && *at_spawn != wecom_plugin_stamp())
      restart = "the WeCom plugin changed since the gateway started";
  }
  auto saved = save_wecom_accounts(accounts, plugin_dir);
  // The empty list switches the channel off, nothing to run.
  if (!saved || accounts.empty()) return saved;
  if (!was_linked) {
    // With no link there is no running gateway to ask: the next link's check looks at the files. But
    // a gateway whose start was refused runs no account whatever was saved: the start for the save's
    // change is made now (it may be what mends the refusal, and a watch over the refused start makes
    // none of its own for it), and what came of it is the answer.
    const auto state = client->state.get();
    if (state == ConnectionState::Disconnected || !client->seams.start_refusal ||
        !client->seams.start_refusal())
      return saved;
    auto c = connect_in_turn(client, events, {},
                             {.disconnects = disconnects, .defers_to_watch = true, .wecom_check = false});
    if (!c) {
      if (c.error() == kConnectCancelled) return error("已写入配置；" + std::string(kWecomCheckDisconnected));
      watch_if_refused(client, events, pool, disconnects);
      if (auto why = client->seams.start_refusal()) return error("已写入配置，但 Gateway 未能启动：" + *why);
      return error("已写入配置，但 Gateway 未能连接：" + c.error());
    }
  }
  if (!restart.empty() && client->seams.stop_for_restart) {
    log::info(log::gateway_module, "save_wecom_accounts: restarting the gateway: {}", restart);
    if (!client->seams.stop_for_restart())
      return error("已写入配置，但 Gateway 未能停止以加载企业微信插件：它的端口 18789 仍在监听");
    if (auto c = connect_in_turn(client, events, {}, {.disconnects = disconnects, .wecom_check = false});
        !c) {
      if (c.error() == kConnectCancelled) return error("已写入配置；" + std::string(kWecomCheckDisconnected));
      watch_if_refused(client, events, pool, disconnects);
      return error("已写入配置，但 Gateway 重启后未能连接：" + c.error());
    }
  }
  if (auto ran = check_wecom_accounts_run(client, events,
                                          {.disconnects = disconnects,
                                           .after_save = true,
                                           .may_restart = restart.empty(),
                                           .limit = kLoadLimit});
      !ran) {
    log::warn(log::gateway_module, "save_wecom_accounts: the gateway does not run every saved account: {}",
              ran.error());
    if (ran.error() == kWecomCheckDisconnected) return error("已写入配置；" + ran.error());
    watch_if_refused(client, events, pool, disconnects);
    return error("已写入配置，但企业微信账号未全部运行：" + ran.error());
  }
  return saved;
}

}  // namespace ulmaro
