// A WeCom save the running gateway takes: restarted when it cannot load the channel in place, and
// asked afterwards whether it runs the saved accounts.
#include <chrono>
#include <thread>

#include "base/log.hpp"
#include "base/text.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/connection/connection.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// How long a saved change may take to show in the gateway's status: a channel change restarts the
// gateway in its own process, and a restart of ours starts it anew.
constexpr auto kLoadLimit = std::chrono::seconds(120);
constexpr auto kPollPause = std::chrono::milliseconds(500);

bool linked(const GatewayClient& client) { return get_connection_state(client) == "Authenticated"; }

// A running gateway without the plugin knows no such channel ("unknown channel: wecom").
bool refuses_wecom_channel(const json& frame) {
  auto refused = wecom_status_refusal(frame);
  return refused && refused->find("unknown channel") != std::string::npos;
}

struct Expected {
  std::string key;  // the gateway's form of the id
  std::string label;
  std::string name;
  bool on;  // off: an account switched off for its agent, which the gateway may also leave out
};

// What the gateway should report once it has the save: each listed account under its key, with its
// name, on unless openclaw.json now holds it switched off.
std::vector<Expected> expected_accounts(const std::vector<WecomAccount>& accounts) {
  JsonFile f = read_openclaw_json();
  const json* stored = nullptr;
  if (f.ok() && f.value.is_object()) {
    auto ch = f.value.find("channels");
    if (ch != f.value.end() && ch->is_object()) {
      auto w = ch->find("wecom");
      if (w != ch->end() && w->is_object()) {
        auto a = w->find("accounts");
        if (a != w->end() && a->is_object()) stored = &*a;
      }
    }
  }
  std::vector<Expected> out;
  for (const auto& a : accounts) {
    bool on = true;
    if (stored)
      if (auto e = stored->find(a.accountId); e != stored->end() && e->is_object())
        on = e->value("enabled", json(true)) != false;
    out.push_back({ascii_lower(trim_unicode_space(a.accountId)), "「" + a.name + "」（" + a.accountId + "）",
                   a.name, on});
  }
  return out;
}

// The accounts of `want` the status payload does not show as saved; empty when it shows them all.
std::vector<std::string> not_loaded(const json& payload, const std::vector<Expected>& want) {
  json reported = json::array();
  if (payload.is_object())
    if (auto ca = payload.find("channelAccounts"); ca != payload.end() && ca->is_object())
      if (auto w = ca->find("wecom"); w != ca->end() && w->is_array()) reported = *w;
  std::vector<std::string> out;
  for (const auto& e : want) {
    const json* seen = nullptr;
    for (const auto& r : reported)
      if (r.is_object() && r.value("accountId", json()) == e.key) seen = &r;
    const bool matches = seen ? (seen->value("enabled", json(true)) != false) == e.on &&
                                    seen->value("name", json(e.name)) == e.name
                              : !e.on;
    if (!matches) out.push_back(e.label);
  }
  return out;
}

// Waits until the gateway reports the saved accounts; why it did not within kLoadLimit. A link the
// gateway's own restart ended is made again once the port listens, as the page does.
std::optional<std::string> wait_until_loaded(const std::shared_ptr<GatewayClient>& client,
                                             const EventSink& events, TaskPool& pool,
                                             const std::vector<Expected>& want) {
  const auto deadline = std::chrono::steady_clock::now() + kLoadLimit;
  std::string last = "Gateway 未连接";
  while (std::chrono::steady_clock::now() < deadline) {
    if (!linked(*client)) {
      if (gateway_port_accepts())
        if (auto c = connect_gateway(client, events, {}, pool); !c) last = c.error();
      if (!linked(*client)) {
        std::this_thread::sleep_for(kPollPause);
        continue;
      }
    }
    auto probe = gateway_rpc_attempt(*client, "channels.status", {{"channel", "wecom"}}, 8);
    if (probe.kind == RpcAttempt::Answered) {
      if (auto refused = wecom_status_refusal(probe.frame)) {
        last = *refused;
      } else {
        auto missing = not_loaded(wecom_status_payload(probe.frame), want);
        if (missing.empty()) return std::nullopt;
        last = "Gateway 的状态中没有";
        for (std::size_t i = 0; i < missing.size(); ++i) last += (i ? "、" : " ") + missing[i];
      }
    } else {
      last = probe.error;
    }
    std::this_thread::sleep_for(kPollPause);
  }
  return last;
}

}  // namespace

Result<std::string> save_wecom_accounts_to_gateway(const std::shared_ptr<GatewayClient>& client,
                                                   const EventSink& events, TaskPool& pool,
                                                   const std::vector<WecomAccount>& accounts,
                                                   const std::optional<fs::path>& plugin_dir) {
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
  // With no link there is no running gateway to ask: the next start reads the files.
  if (!saved || !was_linked || accounts.empty()) return saved;
  if (!restart.empty()) {
    log::info(log::gateway_module, "save_wecom_accounts: restarting the gateway: {}", restart);
    stop_gateway_for_restart();
    if (auto c = connect_gateway(client, events, {}, pool); !c)
      return error("已写入配置，但 Gateway 重启后未能连接：" + c.error());
  }
  if (auto refused = wait_until_loaded(client, events, pool, expected_accounts(accounts))) {
    log::warn(log::gateway_module, "save_wecom_accounts: the gateway did not load the saved accounts: {}",
              *refused);
    return error("已写入配置，但 Gateway 未加载这些企业微信账号：" + *refused);
  }
  return saved;
}

}  // namespace ulmaro
