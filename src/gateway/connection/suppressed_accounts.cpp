// After a link is made: the saved WeCom accounts a gateway left stopped because its restart-loop
// breaker tripped (three unclean boots in five minutes) are started by hand, as the gateway itself
// says to. Until the breaker's window drains it starts no account on its own, also at a later boot.
// The gateway's boot behind the breaker also leaves the channels out of its running configuration
// (it lists WeCom's "default" account only, and a manual start of a saved one starts nothing) until
// openclaw.json changes: the channel's entries are touched first so that it reloads them.
#include <algorithm>
#include <chrono>
#include <thread>

#include "base/json_file.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/connection/connection.hpp"

namespace ulmaro {

using nlohmann::json;

namespace {

// How long a manual start may hold the connect's answer: the gateway answers once the account's task
// has started.
constexpr std::uint64_t kStartWaitSecs = 15;
// How long the gateway may take to reload the channels after openclaw.json changed (it waits for the
// requests in flight first), and the pause between two looks.
constexpr auto kReloadLimit = std::chrono::seconds(30);
constexpr auto kReloadPause = std::chrono::milliseconds(500);

std::string account_key(std::string_view id) { return ascii_lower(trim_unicode_space(id)); }

bool switched_off(const json& object) {
  if (!object.is_object()) return false;
  auto enabled = object.find("enabled");
  return enabled != object.end() && enabled->is_boolean() && !enabled->get<bool>();
}

const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The saved accounts openclaw.json does not switch off (the channel's or the account's own
// "enabled": false), as the gateway keys them.
std::vector<std::string> saved_enabled_accounts() {
  std::vector<std::string> out;
  auto saved = get_wecom_accounts();
  if (saved.empty()) return out;
  JsonFile file = read_json_file(openclaw_json_path());
  if (!file.ok()) return out;
  const json* wecom = member(file.value, "channels");
  wecom = wecom ? member(*wecom, "wecom") : nullptr;
  if (!wecom || switched_off(*wecom)) return out;
  const json* entries = member(*wecom, "accounts");
  for (const auto& account : saved) {
    const std::string key = account_key(account.accountId);
    bool off = false, written = false;
    if (entries && entries->is_object())
      for (const auto& [id, entry] : entries->items())
        if (account_key(id) == key) {
          written = true;
          off = off || switched_off(entry);
        }
    if (written && !off) out.push_back(key);
  }
  return out;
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

// A change the gateway reloads and that changes nothing: the saved account's own "enabled" written
// out where it is left to its default (true), or left out where it is written true.
bool touch_wecom_account(const std::string& key) {
  auto out = edit_openclaw_json({.atomic = true}, [&](json& doc) {
    json* entries = doc.is_object() && doc.contains("channels") ? &doc["channels"] : nullptr;
    entries = entries && entries->is_object() && entries->contains("wecom") ? &(*entries)["wecom"] : nullptr;
    entries =
        entries && entries->is_object() && entries->contains("accounts") ? &(*entries)["accounts"] : nullptr;
    if (!entries || !entries->is_object()) return false;
    for (auto& [id, entry] : entries->items()) {
      if (account_key(id) != key || !entry.is_object()) continue;
      if (entry.contains("enabled"))
        entry.erase("enabled");
      else
        entry["enabled"] = true;
      return true;
    }
    return false;
  });
  if (!out.written())
    log::error(log::gateway_module, "wecom autostart: openclaw.json not touched for account {}: {}", key,
               edit_error(out).value_or("no entry of the account"));
  return out.written();
}

}  // namespace

bool wecom_breaker_tripped(const json& status) {
  const json* entries = wecom_entries(status);
  if (!entries) return false;
  for (const auto& a : *entries) {
    const json* running = member(a, "running");
    if (running && running->is_boolean() && running->get<bool>()) continue;
    if (names_breaker(member(a, "lastError"))) return true;
  }
  return false;
}

StoppedWecomAccounts stopped_saved_wecom_accounts(const json& status, const std::vector<std::string>& saved) {
  StoppedWecomAccounts out;
  const json* entries = wecom_entries(status);
  for (const auto& key : saved) {
    bool listed = false, start = false;
    if (entries)
      for (const auto& a : *entries) {
        const json* id = member(a, "accountId");
        if (!id || !id->is_string() || account_key(id->get_ref<const std::string&>()) != key) continue;
        listed = true;
        const json* running = member(a, "running");
        const json* last_error = member(a, "lastError");
        // Stopped for a reason of its own (a start that failed) is not the breaker's doing.
        const bool other_error = last_error && last_error->is_string() &&
                                 !last_error->get_ref<const std::string&>().empty() &&
                                 !names_breaker(last_error);
        start = !(running && running->is_boolean() && running->get<bool>()) && !other_error;
      }
    if (!listed)
      out.unlisted.push_back(key);
    else if (start)
      out.to_start.push_back(key);
  }
  return out;
}

void start_suppressed_wecom_accounts(GatewayClient& client) {
  const auto saved = saved_enabled_accounts();
  if (saved.empty()) return;
  auto status = get_wecom_status(client);
  if (!status) {
    log::info(log::gateway_module, "wecom autostart check: no channel status ({})", status.error());
    return;
  }
  if (!wecom_breaker_tripped(*status)) return;
  auto stopped = stopped_saved_wecom_accounts(*status, saved);
  if (!stopped.unlisted.empty()) {
    log::warn(log::gateway_module,
              "the gateway's restart-loop breaker left the wecom accounts out of its running configuration; "
              "touching openclaw.json so that it reloads them");
    if (!touch_wecom_account(stopped.unlisted.front())) return;
    const auto deadline = std::chrono::steady_clock::now() + kReloadLimit;
    while (!stopped.unlisted.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kReloadPause);
      status = get_wecom_status(client);
      if (!status) {
        log::error(log::gateway_module, "wecom autostart: no channel status after the reload ({})",
                   status.error());
        return;
      }
      stopped = stopped_saved_wecom_accounts(*status, saved);
    }
    for (const auto& id : stopped.unlisted)
      log::error(log::gateway_module, "wecom account {}: not reloaded by the gateway; not started", id);
  }
  for (const auto& id : stopped.to_start) {
    log::warn(
        log::gateway_module,
        "wecom account {} left stopped by the gateway's restart-loop breaker; starting it (channels.start)",
        id);
    auto frame =
        gateway_rpc_wait(client, "channels.start", {{"channel", "wecom"}, {"accountId", id}}, kStartWaitSecs);
    if (!frame) {
      log::error(log::gateway_module, "wecom account {}: channels.start failed: {}", id, frame.error());
      continue;
    }
    const json* ok = member(*frame, "ok");
    if (!ok || !ok->is_boolean() || !ok->get<bool>()) {
      log::error(log::gateway_module, "wecom account {}: channels.start refused: {}", id, refusal_of(*frame));
      continue;
    }
    const json* payload = member(*frame, "payload");
    const json* started = payload ? member(*payload, "started") : nullptr;
    if (!started || !started->is_boolean() || !started->get<bool>()) {
      log::error(log::gateway_module, "wecom account {}: channels.start answered it is not running: {}", id,
                 payload ? payload->dump() : "null");
      continue;
    }
    log::info(log::gateway_module, "wecom account {}: started by channels.start", id);
  }
}

}  // namespace ulmaro
