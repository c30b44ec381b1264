// After a link is made: the saved WeCom accounts a gateway left stopped because its restart-loop
// breaker tripped (three unclean boots in five minutes) are started by hand, as the gateway itself
// says to. Until the breaker's window drains it starts no account on its own, also at a later boot.
#include <algorithm>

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

}  // namespace

std::vector<std::string> breaker_suppressed_accounts(const json& status,
                                                     const std::vector<std::string>& saved) {
  std::vector<std::string> out;
  const json* accounts = member(status, "channelAccounts");
  accounts = accounts ? member(*accounts, "wecom") : nullptr;
  if (!accounts || !accounts->is_array()) return out;
  for (const auto& a : *accounts) {
    const json* id = member(a, "accountId");
    const json* running = member(a, "running");
    const json* last_error = member(a, "lastError");
    if (!id || !id->is_string() || (running && running->is_boolean() && running->get<bool>())) continue;
    if (!last_error || !last_error->is_string()) continue;
    const auto& why = last_error->get_ref<const std::string&>();
    if (why.find("restart-loop breaker") == std::string::npos &&
        why.find("crash-loop breaker") == std::string::npos)
      continue;
    const std::string key = account_key(id->get_ref<const std::string&>());
    if (std::find(saved.begin(), saved.end(), key) != saved.end() &&
        std::find(out.begin(), out.end(), key) == out.end())
      out.push_back(key);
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
  for (const auto& id : breaker_suppressed_accounts(*status, saved)) {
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
