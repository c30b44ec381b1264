// What should run against what runs: the saved, enabled WeCom accounts against the gateway's
// "channels.status", after every link and every save, and what brings each one up that does not run.
//
// The gateway can drop a change: a change of its channels restarts it in its own process once its
// requests in flight are done, and a newer change of its own landing meanwhile (the tail of an
// agents.create) supersedes that restart, which then never happens; only a restart brings the accounts
// in. Its restart-loop breaker (three unclean boots in five minutes) starts no account by itself,
// also at a later boot and at a hot reload, which stops the running ones and leaves them with no error
// of their own; each is started by hand ("channels.start"), as the gateway itself says to. Its boot
// behind the breaker also leaves the channels out of its running configuration (it lists WeCom's
// "default" account only, and a manual start of a saved one starts nothing) until openclaw.json
// changes: the channel's entries are touched first so that it reloads them.
//
// An account is the saved one by its key whatever name the gateway lists it under: the gateway lists
// the name of openclaw.json, which a hand edit changes without a save. A restart mends only a reload
// the gateway dropped; a gateway that came up from one and still lacks an account would lack it after
// any number of them, and each restart stops every channel and run: a link restarts each gateway
// process at most once, also across runs of the application, since the gateway outlives them.
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/json_file.hpp"
#include "base/log.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/connection/connection.hpp"
#include "gateway/connection/connection_internal.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// How long a manual start may take: the gateway answers once the account's task has started.
constexpr std::uint64_t kStartWaitSecs = 15;
// How long an account stopped for an error of its own may take to come back by itself (the WeCom
// plugin gives up on an unreachable server for a few seconds, then tries again) before a save
// reports it.
constexpr auto kOwnErrorWait = std::chrono::seconds(10);
constexpr auto kLookPause = std::chrono::milliseconds(500);

const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The text of a refused request: its error's message, or the whole frame.
std::string refusal_of(const json& frame) {
  if (const json* err = member(frame, "error"))
    if (const json* message = member(*err, "message"); message && message->is_string())
      return message->get<std::string>();
  return frame.dump();
}

bool names_breaker(const json* last_error) {
  if (!last_error || !last_error->is_string()) return false;
  const auto& why = last_error->get_ref<const std::string&>();
  return why.find("restart-loop breaker") != std::string::npos ||
         why.find("crash-loop breaker") != std::string::npos;
}

const json* wecom_entries(const json& status) {
  const json* accounts = member(status, "channelAccounts");
  accounts = accounts ? member(*accounts, "wecom") : nullptr;
  return accounts && accounts->is_array() ? accounts : nullptr;
}

const json* entry_of(const json& status, const std::string& key) {
  const json* entries = wecom_entries(status);
  if (!entries) return nullptr;
  for (const auto& a : *entries) {
    const json* id = member(a, "accountId");
    if (id && id->is_string() && wecom_account_key(id->get_ref<const std::string&>()) == key) return &a;
  }
  return nullptr;
}

bool is_true(const json* value) { return value && value->is_boolean() && value->get<bool>(); }

// A change the gateway reloads and that means nothing: the "enabled" of one entry of the channel
// written out where it is left to its default (true), or left out where it is written true. Decided
// inside the edit from the file it writes: an entry switched off (by a save that deleted its account,
// or by hand) is never touched, whenever that came. Why nothing was touched, when so.
std::optional<std::string> touch_wecom_account() {
  std::string touched;
  auto out = edit_openclaw_json({.atomic = true}, [&](json& doc) {
    json* entries = wecom_account_entries(doc);
    if (!entries) return false;
    for (auto& [id, entry] : entries->items()) {
      if (!entry.is_object()) continue;
      auto enabled = entry.find("enabled");
      if (enabled == entry.end()) {
        entry["enabled"] = true;
      } else if (*enabled == true) {
        entry.erase(enabled);
      } else {
        continue;
      }
      touched = id;
      return true;
    }
    return false;
  });
  if (out.written()) {
    log::info(log::gateway_module,
              "wecom: openclaw.json touched at account {} so that the gateway reloads it", touched);
    return std::nullopt;
  }
  return edit_error(out).value_or("openclaw.json 中没有可改动的企业微信账号条目");
}

// One saved, enabled account and what the last look found of it.
struct Look {
  SavedWecomAccount saved;
  bool on = true;
  enum { Running, Unlisted, Stopped, OwnError } seen = Unlisted;
  std::string why;          // the account's own error
  std::string listed_name;  // the name the gateway lists it under, when not the saved one
};

std::string label(const WecomAccount& a) { return "「" + a.name + "」（" + a.accountId + "）"; }

// What the status says of an account, found by its key: running; not loaded as saved (missing,
// listed off while saved on, or running where it is saved off); stopped for no error of its own or the
// breaker's; or stopped for its own error.
void judge(Look& look, const json& status) {
  const json* entry = entry_of(status, look.saved.key);
  look.listed_name.clear();
  if (!look.on) {
    const json* enabled = entry ? member(*entry, "enabled") : nullptr;
    const bool listed_on = entry && !(enabled && *enabled == false) && is_true(member(*entry, "running"));
    look.seen = listed_on ? Look::Unlisted : Look::Running;
    return;
  }
  // Listed switched off: the gateway has not reloaded the save yet.
  const json* enabled = entry ? member(*entry, "enabled") : nullptr;
  if (!entry || (enabled && *enabled == false)) {
    look.seen = Look::Unlisted;
    return;
  }
  if (const json* name = member(*entry, "name");
      name && name->is_string() && *name != look.saved.account.name)
    look.listed_name = name->get<std::string>();
  if (is_true(member(*entry, "running"))) {
    look.seen = Look::Running;
    return;
  }
  const json* last_error = member(*entry, "lastError");
  if (last_error && last_error->is_string() && !last_error->get_ref<const std::string&>().empty() &&
      !names_breaker(last_error)) {
    look.seen = Look::OwnError;
    look.why = last_error->get<std::string>();
    return;
  }
  look.seen = Look::Stopped;
}

// channels.start for one account; why it does not run after it, or nothing.
std::optional<std::string> start_by_hand(GatewayClient& client, const std::string& key) {
  log::warn(log::gateway_module,
            "wecom account {} stopped with no error of its own; starting it (channels.start)", key);
  auto frame =
      gateway_rpc_wait(client, "channels.start", {{"channel", "wecom"}, {"accountId", key}}, kStartWaitSecs);
  if (!frame) {
    log::error(log::gateway_module, "wecom account {}: channels.start failed: {}", key, frame.error());
    return "channels.start 失败：" + frame.error();
  }
  if (!is_true(member(*frame, "ok"))) {
    log::error(log::gateway_module, "wecom account {}: channels.start refused: {}", key, refusal_of(*frame));
    return "Gateway 拒绝启动：" + refusal_of(*frame);
  }
  const json* payload = member(*frame, "payload");
  if (!is_true(payload ? member(*payload, "started") : nullptr)) {
    log::error(log::gateway_module, "wecom account {}: channels.start answered it is not running: {}", key,
               payload ? payload->dump() : "null");
    return "Gateway 启动后仍未运行";
  }
  log::info(log::gateway_module, "wecom account {}: started by channels.start", key);
  return std::nullopt;
}

bool linked(const GatewayClient& client) { return client.state.get() == ConnectionState::Authenticated; }

// One check at a time per process: a link made while a save's check runs is the save's to look at.
std::mutex& check_turn() {
  static std::mutex mu;
  return mu;
}

// The gateway processes the last restart of a check touched: the one it stopped and the one that came
// up from it.
std::filesystem::path restart_record_path() { return corvel_config_dir() / "wecom_restart.json"; }

// None when the record is missing; why not, when it is there and cannot be read as ours.
Result<std::vector<std::string>> restarted_gateways() {
  std::vector<std::string> out;
  const JsonFile file = read_json_file(restart_record_path());
  if (file.status == JsonFile::Missing) return out;
  if (!file.ok()) return error(restart_record_path().string() + ": " + file.error);
  const json* list = member(file.value, "gateways");
  if (!list || !list->is_array())
    return error(restart_record_path().string() + ": no list of gateways in it");
  for (const auto& g : *list)
    if (g.is_string()) out.push_back(g.get<std::string>());
  return out;
}

Result<void> record_restart(const std::optional<std::string>& stopped,
                            const std::optional<std::string>& started) {
  json list = json::array();
  for (const auto* g : {&stopped, &started})
    if (*g) list.push_back(**g);
  return write_state_json(restart_record_path(), json{{"gateways", list}});
}

std::optional<std::string> gateway_identity(const GatewayClient& client) {
  return client.seams.gateway_identity ? client.seams.gateway_identity() : std::nullopt;
}

// Why a link's check may not restart the gateway process `identity`; nothing when it may. With
// `claim`, a restart it may make is recorded before it is made, so that no other check (of this run,
// or of another run of ours holding the same lock) makes it too. A record that cannot be read or
// written bars it: each link would restart the gateway again.
std::optional<std::string> link_restart_barred(const std::optional<std::string>& identity, bool claim) {
  if (!identity) return "it cannot tell which gateway process listens on the port";
  ConfigEditLock lock;
  const auto done = restarted_gateways();
  if (!done) return "the record of its restarts cannot be read: " + done.error();
  if (std::find(done->begin(), done->end(), *identity) != done->end())
    return "the gateway process (" + *identity +
           ") was restarted for them once already, or came up from that restart";
  if (claim)
    if (auto recorded = record_restart(identity, std::nullopt); !recorded)
      return "the restart cannot be recorded in " + restart_record_path().string() + ": " + recorded.error();
  return std::nullopt;
}

}  // namespace

bool wecom_breaker_tripped(const json& status) {
  const json* entries = wecom_entries(status);
  if (!entries) return false;
  for (const auto& a : *entries)
    if (!is_true(member(a, "running")) && names_breaker(member(a, "lastError"))) return true;
  return false;
}

void mark_wecom_breaker(json& status) {
  if (!wecom_breaker_tripped(status)) return;
  json* entries = status["channelAccounts"].is_object() ? &status["channelAccounts"]["wecom"] : nullptr;
  if (!entries || !entries->is_array()) return;
  for (auto& entry : *entries)
    if (entry.is_object() && !is_true(member(entry, "running")) && names_breaker(member(entry, "lastError")))
      entry["breaker"] = true;
  const auto saved = read_saved_wecom_account_states();
  for (const auto& s : saved.accounts) {
    if (entry_of(status, s.key)) continue;
    entries->push_back({{"accountId", s.key},
                        {"name", s.account.name},
                        {"enabled", s.on},
                        {"configured", s.written},
                        {"running", false},
                        {"breaker", s.on}});
  }
  std::string why = "Gateway 的重启保护已触发（5 分钟内 3 次未能正常启动），暂停了企业微信账号的自动启动。";
  const JsonFile file = saved.comments ? read_openclaw_json() : JsonFile{};
  if (saved.comments && file.forms.first_comment_line > 0) {
    why += fmt::format(
        "openclaw.json 第 {} 行有手写的注释，乌玛罗不改写该文件，无法让 Gateway 重新加载这些账号：删除注释后"
        "重启乌玛罗即可恢复。",
        file.forms.first_comment_line);
  } else {
    why += "乌玛罗每次连接 Gateway 时会让它重新加载并启动这些账号。";
  }
  status["breaker"] = why;
}

Result<void> check_wecom_accounts_run(const std::shared_ptr<GatewayClient>& shared, const EventSink& events,
                                      const WecomRunCheck& how) {
  GatewayClient& client = *shared;
  // A deletion the gateway did after its request was given up (it stalled, or the application was
  // killed before the answer) is finished at the next link too, not only at the next start.
  finish_interrupted_agent_deletions();
  // An agent deleted while the application was not there to switch its accounts off (killed before the
  // gateway's answer): they go off here too, and are looked at until the gateway stops them, since its
  // own reload of the change can be dropped; so are the accounts a deletion holds off.
  std::set<std::string> held_off;
  if (auto off = switch_off_wecom_accounts_without_agent("wecom check"))
    held_off.insert(off->keys.begin(), off->keys.end());
  else
    log::warn(log::gateway_module, "wecom check: accounts without their agent not switched off: {}",
              off.error());
  for (const auto& [key, agent] : read_wecom_held_off()) held_off.insert(key);
  std::unique_lock turn(check_turn(), std::defer_lock);
  if (how.after_save) {
    turn.lock();
  } else if (!turn.try_lock()) {
    log::info(log::gateway_module, "wecom check: another check runs; it looks at this link too");
    return {};
  }
  const auto deadline = Clock::now() + how.limit;
  const auto disconnected = [&] { return client.disconnects.load() != how.disconnects; };
  // Whether the link was lost at the last look (the gateway's own restart, or a restart of ours that
  // did not come back): a failure then leaves the connect that asked for the check without one.
  bool link_gone = false;
  const auto failed = [&](std::string why) -> Result<void> {
    if (how.unlinked) *how.unlinked = link_gone && !linked(client) && !disconnected();
    return error(std::move(why));
  };
  bool touched = false, restarted = !how.may_restart;
  // Whether a link's check asked the record if the gateway that runs may be restarted.
  bool restart_asked = how.after_save;
  // Since when a linked gateway has not listed them; max() while it lists them or the link is down.
  auto unlisted_since = Clock::time_point::max();
  std::set<std::string> stopped_before;             // seen stopped (no error) at the look before
  std::map<std::string, std::string> start_failed;  // why a manual start did not bring it up
  std::set<std::string> started;                    // started by hand, not seen running since
  std::map<std::string, Clock::time_point> own_error_since;
  std::set<std::string> names_logged;        // accounts whose other name in the gateway was logged
  std::optional<std::string> cannot_reload;  // why openclaw.json could not be touched
  std::string last = "Gateway 未连接";
  std::vector<Look> looks;
  for (;;) {
    if (disconnected()) return error(std::string(kWecomCheckDisconnected));
    const auto saved = read_saved_wecom_account_states();
    if (saved.unusable) {
      // A file the gateway cannot read either: nothing says which accounts it should run.
      log::warn(log::gateway_module, "wecom check: the saved accounts cannot be checked: {}",
                *saved.unusable);
      if (how.after_save) return failed(*saved.unusable);
      return {};
    }
    looks.clear();
    for (const auto& s : saved.accounts)
      if (s.on || ((how.after_save || held_off.contains(s.key)) && s.written)) {
        Look look;
        look.saved = s;
        look.on = s.on;
        looks.push_back(std::move(look));
      }
    if (std::none_of(looks.begin(), looks.end(), [](const Look& l) { return l.on; }) && !how.after_save &&
        held_off.empty())
      return {};
    if (looks.empty()) return {};
    if (Clock::now() >= deadline) break;
    if (!linked(client)) {
      // The gateway's own restart ended the link: made again once its port listens, as the page does.
      link_gone = true;
      unlisted_since = Clock::time_point::max();
      if (gateway_port_accepts())
        if (auto c =
                connect_in_turn(shared, events, {}, {.disconnects = how.disconnects, .wecom_check = false});
            !c)
          last = c.error();
      if (!linked(client)) std::this_thread::sleep_for(kLookPause);
      continue;
    }
    auto probe = gateway_rpc_attempt(client, "channels.status", {{"channel", "wecom"}}, 8);
    if (probe.kind != RpcAttempt::Answered) {
      last = probe.error;
      std::this_thread::sleep_for(kLookPause);
      continue;
    }
    link_gone = false;
    if (auto refused = wecom_status_refusal(probe.frame)) {
      // No channel to look at (a gateway without the plugin): a link has nothing to start.
      if (!how.after_save) {
        log::info(log::gateway_module, "wecom check: {}", *refused);
        return error(*refused);
      }
      last = *refused;
      std::this_thread::sleep_for(kLookPause);
      continue;
    }
    const json status = wecom_status_payload(probe.frame);
    bool unlisted = false, pending = false;
    std::set<std::string> stopped_now;
    for (auto& look : looks) {
      judge(look, status);
      const std::string& key = look.saved.key;
      if (!look.listed_name.empty() && names_logged.insert(key).second)
        log::info(
            log::gateway_module,
            "wecom account {}: the gateway lists it as 「{}」 (openclaw.json), saved as 「{}」; the same "
            "account by its key",
            key, look.listed_name, look.saved.account.name);
      if (look.seen != Look::OwnError) own_error_since.erase(key);
      switch (look.seen) {
        case Look::Running:
          start_failed.erase(key);
          started.erase(key);
          break;
        case Look::Unlisted:
          unlisted = true;
          break;
        case Look::OwnError:
          own_error_since.emplace(key, Clock::now());
          pending = pending || (how.after_save && Clock::now() < own_error_since[key] + kOwnErrorWait);
          break;
        case Look::Stopped:
          if (start_failed.contains(key)) break;
          if (started.contains(key)) {
            start_failed[key] = "已用 channels.start 启动，但 Gateway 报告它仍未运行";
            break;
          }
          pending = true;
          // Named by the breaker, or stopped at two looks in a row: not a start under way.
          if (names_breaker(member(*entry_of(status, key), "lastError")) || stopped_before.contains(key)) {
            if (auto why = start_by_hand(client, key))
              start_failed[key] = *why;
            else
              started.insert(key);
          } else {
            stopped_now.insert(key);
          }
          break;
      }
    }
    stopped_before = std::move(stopped_now);
    if (!unlisted) unlisted_since = Clock::time_point::max();
    // Whether what the gateway has not loaded may still come: a reload it was made to do, or a restart.
    bool unlisted_pending = false;
    if (unlisted && wecom_breaker_tripped(status)) {
      // The channels left out by the breaker's boot: a clean restart would boot behind it again.
      if (!touched) {
        touched = true;
        log::warn(
            log::gateway_module,
            "the gateway's restart-loop breaker left the wecom accounts out of its running configuration; "
            "touching openclaw.json so that it reloads them");
        if ((cannot_reload = touch_wecom_account()))
          log::error(log::gateway_module, "wecom: openclaw.json not touched: {}", *cannot_reload);
      }
      // Its reload of the touched file is awaited.
      unlisted_pending = !cannot_reload;
    } else if (unlisted) {
      if (!restart_asked) {
        restart_asked = true;
        if (auto barred = link_restart_barred(gateway_identity(client), false)) {
          restarted = true;
          log::warn(log::gateway_module,
                    "wecom check: the gateway has not loaded the saved accounts; not "
                    "restarting it: {}",
                    *barred);
        }
      }
      if (unlisted_since == Clock::time_point::max()) unlisted_since = Clock::now();
      if (!restarted && Clock::now() - unlisted_since >= client.seams.wecom_list_wait &&
          client.seams.stop_for_restart) {
        restarted = true;
        const auto before = gateway_identity(client);
        if (auto barred = how.after_save ? std::nullopt : link_restart_barred(before, true)) {
          log::warn(log::gateway_module,
                    "wecom check: the gateway has not loaded the saved accounts; not restarting it: {}",
                    *barred);
        } else {
          log::warn(log::gateway_module,
                    "wecom: the gateway has not loaded the saved accounts; restarting it (its own reload of "
                    "the channels may have been superseded)");
          if (!client.seams.stop_for_restart()) {
            (void)record_restart(before, std::nullopt);
            link_gone = !linked(client);
            return failed("Gateway 未能停止以重新加载企业微信账号：它的端口 18789 仍在监听");
          }
          auto c =
              connect_in_turn(shared, events, {}, {.disconnects = how.disconnects, .wecom_check = false});
          (void)record_restart(before, c ? gateway_identity(client) : std::nullopt);
          if (!c) {
            if (c.error() == kConnectCancelled) return error(std::string(kWecomCheckDisconnected));
            link_gone = true;
            return failed("Gateway 重启后未能连接：" + c.error());
          }
          unlisted_since = Clock::time_point::max();
          continue;
        }
      }
      // A save's check waits for the gateway's own reload until its limit; a link's only until its one
      // restart: the gateway a restart brought up has read the file as it is.
      unlisted_pending = how.after_save || !restarted;
    }
    pending = pending || unlisted_pending;
    // Each account that does not run, and why.
    std::string missing;
    for (const auto& look : looks) {
      std::string why;
      if (look.seen == Look::Running) continue;
      if (look.seen == Look::Unlisted)
        why = cannot_reload ? "Gateway 未加载该账号，且无法改动 openclaw.json 让它重新加载：" + *cannot_reload
                            : (look.on ? "Gateway 未加载该账号" : "Gateway 未停用该账号");
      else if (look.seen == Look::OwnError)
        why = look.why;
      else
        why = start_failed.contains(look.saved.key) ? start_failed[look.saved.key] : "未运行";
      missing += (missing.empty() ? "" : "；") + label(look.saved.account) + "：" + why;
    }
    if (missing.empty()) return {};
    last = missing;
    if (!pending) break;
    std::this_thread::sleep_for(kLookPause);
  }
  log::warn(log::gateway_module, "wecom check: not every saved account runs: {}", last);
  return failed(last);
}

}  // namespace ulmaro
