// WeCom bot accounts: the account file and the "wecom" channel with its bindings in openclaw.json.
#include <algorithm>
#include <functional>
#include <set>

#include "base/files.hpp"
#include "base/json_file.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "commands/command.hpp"
#include "gateway/configuration/configuration.hpp"

namespace ulmaro {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kFields[] = {"accountId", "name", "botId", "secret", "boundBotId", "boundAgentId"};

fs::path accounts_file() { return corvel_config_dir() / "wecom_accounts.json"; }
// The list a save is writing; replaces the account file once openclaw.json holds it, so that a save
// killed between the two is finished from here (finish_interrupted_wecom_save).
fs::path journal_file() { return corvel_config_dir() / "wecom_accounts.json.next"; }
// The bindings last seen in openclaw.json (WecomBoundAgents).
fs::path bound_agents_file() { return corvel_config_dir() / "wecom_bound_agents.json"; }
// The accounts a bot's deletion switched off (WecomHeldOff).
fs::path held_off_file() { return corvel_config_dir() / "wecom_held_off.json"; }

bool is_alnum_ascii(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool valid_account_id(std::string_view id) {
  if (id.empty() || id.size() > 64 || !is_alnum_ascii(id[0])) return false;
  for (char c : id.substr(1))
    if (!is_alnum_ascii(c) && c != '_' && c != '-') return false;
  return true;
}

bool is_wecom_binding(const json& b) {
  if (!b.is_object()) return false;
  auto m = b.find("match");
  if (m == b.end() || !m->is_object()) return false;
  auto ch = m->find("channel");
  return ch != m->end() && ch->is_string() && *ch == "wecom";
}

// "openclaw/main" and "openclaw-main" name the agent "main".
std::string agent_without_prefix(const std::string& bound) {
  if (bound.size() >= 9 && (bound.starts_with("openclaw/") || bound.starts_with("openclaw-")))
    return bound.substr(9);
  return bound;
}

// The gateway's canonical form of an agent id: a valid id trimmed and lower-cased; otherwise each run of
// other characters becomes "-", dashes at either end go, at most 64 remain, and nothing left is "main".
std::string canonical_agent_id(std::string_view raw) {
  const std::string_view trimmed = trim_unicode_space(raw);
  std::string lower = ascii_lower(trimmed);
  if (valid_account_id(trimmed)) return lower;
  std::string out;
  bool in_run = false;
  for (char c : lower) {
    const bool kept = is_alnum_ascii(c) || c == '_' || c == '-';
    if (kept)
      out += c;
    else if (!in_run)
      out += '-';
    in_run = !kept;
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return "main";
  out = out.substr(first, out.find_last_not_of('-') - first + 1).substr(0, 64);
  return out;
}

// The agents a binding may name, as the gateway validates openclaw.json: the canonical ids of the roster
// (agents.entries when present, else agents.list). Nothing when the roster is empty: the gateway then
// checks no binding.
std::optional<std::vector<std::string>> bindable_agents(const json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto agents = doc.find("agents");
  if (agents == doc.end() || !agents->is_object()) return std::nullopt;
  std::vector<std::string> ids;
  if (auto entries = agents->find("entries"); entries != agents->end()) {
    if (entries->is_object())
      for (const auto& [id, entry] : entries->items())
        if (entry.is_object()) ids.push_back(canonical_agent_id(id));
  } else if (auto list = agents->find("list"); list != agents->end() && list->is_array()) {
    for (const auto& entry : *list) {
      if (!entry.is_object() && !entry.is_array()) continue;
      auto id = entry.is_object() ? entry.find("id") : entry.end();
      ids.push_back(id != entry.end() && id->is_string() ? canonical_agent_id(id->get<std::string>())
                                                         : "main");
    }
  }
  if (ids.empty()) return std::nullopt;
  return ids;
}

bool gateway_has_agent(const std::optional<std::vector<std::string>>& agents, const std::string& agent) {
  if (!agents || agent == "main") return true;
  return std::find(agents->begin(), agents->end(), canonical_agent_id(agent)) != agents->end();
}

// Whether a bound agent ("openclaw/Helper", "helper") is the agent of the canonical id `agent`.
bool names_agent(const std::string& bound, const std::string& agent) {
  return canonical_agent_id(agent_without_prefix(bound)) == agent;
}

// The agent each account is bound to by a WeCom binding of the document, by key; the first binding of
// an account counts. Bindings without an account id of their own name no account.
WecomBoundAgents wecom_bindings_in(const json& doc) {
  WecomBoundAgents out;
  auto bindings = doc.is_object() ? doc.find("bindings") : doc.end();
  if (bindings == doc.end() || !bindings->is_array()) return out;
  for (const auto& b : *bindings) {
    if (!is_wecom_binding(b)) continue;
    const json agent = b.value("agentId", json());
    const json account = b["match"].value("accountId", json());
    if (agent.is_string() && account.is_string())
      out.emplace(wecom_account_key(account.get<std::string>()), agent.get<std::string>());
  }
  return out;
}

// Both small files of ours that name an agent per account, by key: {"accounts": {key: agent}}. Nothing when
// the file is missing or not of our making.
std::map<std::string, std::string> read_account_agents(const fs::path& file) {
  std::map<std::string, std::string> out;
  JsonFile f = read_json_file(file);
  if (!f.ok() || !f.value.is_object()) return out;
  auto accounts = f.value.find("accounts");
  if (accounts == f.value.end() || !accounts->is_object()) return out;
  for (const auto& [key, agent] : accounts->items())
    if (agent.is_string()) out.emplace(key, agent.get<std::string>());
  return out;
}

Result<void> write_account_agents(const fs::path& file, const std::map<std::string, std::string>& agents) {
  json accounts = json::object();
  for (const auto& [key, agent] : agents) accounts[key] = agent;
  return write_state_json(file, json{{"accounts", accounts}});
}

WecomBoundAgents read_bound_agents() { return read_account_agents(bound_agents_file()); }

// Nothing goes when there is nothing left to hold; failures are logged by the writer.
Result<void> write_held_off(const WecomHeldOff& held) {
  if (held.empty()) {
    std::error_code ec;
    fs::remove(held_off_file(), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return error(ec.message());
    return {};
  }
  return write_account_agents(held_off_file(), held);
}

// Why openclaw.json has no place for the accounts: a root, "channels", "channels.wecom" or its
// "accounts" of another kind is the user's, and a save that skipped it would report accounts the
// gateway never sees.
std::optional<std::string> wecom_keys_refusal(const json& doc) {
  const std::string cannot = "，无法写入企业微信账号";
  if (!doc.is_object()) return "openclaw.json 的顶层不是对象" + cannot;
  auto channels = doc.find("channels");
  if (channels == doc.end() || channels->is_null()) return std::nullopt;
  if (!channels->is_object()) return "openclaw.json 中的 channels 不是对象" + cannot;
  auto wecom = channels->find("wecom");
  if (wecom == channels->end() || wecom->is_null()) return std::nullopt;
  if (!wecom->is_object()) return "openclaw.json 中的 channels.wecom 不是对象" + cannot;
  auto stored = wecom->find("accounts");
  if (stored != wecom->end() && !stored->is_null() && !stored->is_object())
    return "openclaw.json 中的 channels.wecom.accounts 不是对象" + cannot;
  return std::nullopt;
}

bool same_account(const WecomAccount& a, const WecomAccount& b);

// Whether the channel's entry of the account (under any spelling of its key) is switched off.
bool entry_off(const json& doc, const std::string& key) {
  const json* entries = wecom_account_entries(doc);
  if (!entries) return false;
  for (const auto& [id, entry] : entries->items())
    if (wecom_account_key(id) == key && entry.is_object() && entry.value("enabled", json()) == json(false))
      return true;
  return false;
}

// The listed accounts a deletion holds off that stay off through this save: saved as they are and off
// now. The others of `held` are let go: bound anew (their record changed), switched on since (by hand,
// or never switched off by a deletion that stopped half-way), or deleted.
std::set<std::string> kept_off(const json& doc, const std::vector<WecomAccount>& accounts,
                               const std::vector<WecomAccount>& saved, const WecomHeldOff& held) {
  std::set<std::string> out;
  for (const auto& a : accounts) {
    const std::string key = wecom_account_key(a.accountId);
    if (!held.contains(key) || !entry_off(doc, key)) continue;
    if (std::any_of(saved.begin(), saved.end(), [&](const WecomAccount& s) { return same_account(a, s); }))
      out.insert(key);
  }
  return out;
}

// On a document wecom_keys_refusal accepts. `deleted`: the accounts of the saved list that this one
// leaves out; `off`: listed accounts written switched off and without their binding (kept_off).
void edit_wecom_keys(json& doc, const std::vector<WecomAccount>& accounts,
                     const std::vector<std::string>& deleted, const std::set<std::string>& off) {
  json& channels = doc["channels"];
  if (channels.is_null()) channels = json::object();
  json& wecom = channels["wecom"];
  if (wecom.is_null()) wecom = json::object();
  wecom["enabled"] = !accounts.empty();
  wecom["connectionMode"] = "websocket";
  json& stored = wecom["accounts"];
  if (stored.is_null()) stored = json::object();
  // Accounts that left the list keep their entry, switched off: the channel runs every account it
  // holds unless told otherwise. A listed account's entry is written whole, which turns it on again;
  // another spelling of its id ("Ops" for "ops") is the same account to the gateway, which would
  // read either entry for it, so the listed one replaces it.
  for (auto it = stored.begin(); it != stored.end();) {
    const std::string key = wecom_account_key(it.key());
    auto listed = std::find_if(accounts.begin(), accounts.end(),
                               [&](const WecomAccount& a) { return wecom_account_key(a.accountId) == key; });
    if (listed != accounts.end() && listed->accountId != it.key()) {
      it = stored.erase(it);
      continue;
    }
    if (listed == accounts.end()) {
      // A deleted account's entry of another kind would still be an account to the gateway: it goes
      // off like the others. A user's own entry (no account of ours) stays as it is.
      const bool ours = std::any_of(deleted.begin(), deleted.end(),
                                    [&](const std::string& id) { return wecom_account_key(id) == key; });
      if (it->is_object())
        (*it)["enabled"] = false;
      else if (ours)
        *it = json{{"enabled", false}};
    }
    ++it;
  }
  for (const auto& a : accounts) {
    json& entry = stored[a.accountId] = {{"name", a.name}, {"botId", a.botId}, {"secret", a.secret}};
    if (off.contains(wecom_account_key(a.accountId))) entry["enabled"] = false;
  }

  json bindings = json::array();
  if (doc.contains("bindings") && doc["bindings"].is_array())
    for (const auto& b : doc["bindings"])
      if (!is_wecom_binding(b)) bindings.push_back(b);
  // An account held off is bound to no agent: one made again under the deleted agent's id is not its.
  for (const auto& a : accounts)
    if (a.boundAgentId && !a.boundAgentId->empty() && !off.contains(wecom_account_key(a.accountId)))
      bindings.push_back({{"agentId", agent_without_prefix(*a.boundAgentId)},
                          {"match", {{"channel", "wecom"}, {"accountId", a.accountId}}}});
  doc["bindings"] = std::move(bindings);
}

bool same_account(const WecomAccount& a, const WecomAccount& b) {
  return a.accountId == b.accountId && a.name == b.name && a.botId == b.botId && a.secret == b.secret &&
         a.boundBotId == b.boundBotId && a.boundAgentId == b.boundAgentId;
}

// The empty list, or fewer accounts than saved, each kept as it was saved.
bool only_removes(const std::vector<WecomAccount>& saved, const std::vector<WecomAccount>& next) {
  if (next.empty()) return true;
  if (next.size() >= saved.size()) return false;
  return std::all_of(next.begin(), next.end(), [&](const WecomAccount& a) {
    return std::any_of(saved.begin(), saved.end(), [&](const WecomAccount& b) { return same_account(a, b); });
  });
}

// The list a file holds; nothing when it is broken or holds one bad account, and when it is missing
// unless `missing_is_empty`.
std::optional<std::vector<WecomAccount>> read_account_list(const fs::path& file,
                                                           bool missing_is_empty = false) {
  JsonFile f = read_json_file(file);
  if (f.status == JsonFile::Missing && missing_is_empty) return std::vector<WecomAccount>{};
  if (!f.ok() || !f.value.is_object()) return std::nullopt;
  auto it = f.value.find("accounts");
  if (it == f.value.end() || !it->is_array()) return std::nullopt;
  std::vector<WecomAccount> out;
  for (const auto& e : *it) {
    auto a = decode_wecom_account(e);
    if (!a) return std::nullopt;
    out.push_back(std::move(*a));
  }
  return out;
}

// The accounts of `saved` that `accounts` leaves out, by the gateway's key.
std::vector<std::string> deleted_ids(const std::vector<WecomAccount>& saved,
                                     const std::vector<WecomAccount>& accounts) {
  std::vector<std::string> out;
  for (const auto& s : saved)
    if (std::none_of(accounts.begin(), accounts.end(), [&](const WecomAccount& a) {
          return wecom_account_key(a.accountId) == wecom_account_key(s.accountId);
        }))
      out.push_back(s.accountId);
  return out;
}

// Why the gateway could not load the binding of an account new or changed against `saved`: its agent is
// not in the gateway's configuration, and the gateway would refuse the whole file at its next reload
// and start. Accounts saved as they are stay to switch_off_unloadable_wecom_bindings.
std::optional<std::string> unloadable_binding(const json& doc, const std::vector<WecomAccount>& accounts,
                                              const std::vector<WecomAccount>& saved) {
  const auto agents = bindable_agents(doc);
  for (const auto& a : accounts) {
    if (!a.boundAgentId || a.boundAgentId->empty()) continue;
    const std::string agent = agent_without_prefix(*a.boundAgentId);
    if (gateway_has_agent(agents, agent)) continue;
    if (std::any_of(saved.begin(), saved.end(), [&](const WecomAccount& s) { return same_account(a, s); }))
      continue;
    // The bot's name is the service's and not on file here: the id in 「」 is for the page, which knows
    // the names, to replace.
    const std::string bot = a.boundBotId && !a.boundBotId->empty() ? "机器人「" + *a.boundBotId + "」的" : "";
    return "企业微信账号「" + a.name + "」（" + a.accountId + "）绑定的" + bot + "智能体「" + agent +
           "」不在本机 Gateway 中，Gateway 无法加载该绑定；未保存。请改选其他机器人，或在「我的机器人」里"
           "新建一个机器人后选它";
  }
  return std::nullopt;
}

void log_switched_off(const std::vector<std::string>& off, std::string_view who) {
  for (const auto& line : off)
    log::warn(log::gateway_module, "{}: WeCom account switched off, its binding dropped: {}", who, line);
}

// The channel, bindings and plugin keys of `accounts` in openclaw.json; without the plugin, the
// channel taken out. An account new or changed against `checked` whose agent the gateway lacks refuses
// the save (no check without `checked`); one saved as it is goes off with its binding. An account a
// deletion holds off stays off while `saved` (the account file) holds it as it is; the others are let
// go once openclaw.json is written. Called under a ConfigEditLock.
Result<void> write_gateway_side(const std::vector<WecomAccount>& accounts,
                                const std::optional<fs::path>& plugin_dir,
                                const std::vector<WecomAccount>& saved,
                                const std::vector<WecomAccount>* checked,
                                const std::vector<std::string>& deleted, std::string_view who) {
  std::vector<std::string> off;
  std::string refused;
  const WecomHeldOff held = read_wecom_held_off();
  std::set<std::string> kept;
  bool channel_written = false;
  auto out =
      edit_openclaw_json({.create_dir = true, .missing_as_empty = true, .atomic = true}, [&](json& doc) {
        if (!doc.is_object()) {
          refused = *wecom_keys_refusal(doc);
          return false;
        }
        if (!plugin_dir) return drop_wecom_channel(doc);
        // The channel without its plugin is a file the gateway refuses whole: both or neither.
        if (auto shape = wecom_keys_refusal(doc)) {
          refused = *shape;
          return false;
        }
        if (checked)
          if (auto unloadable = unloadable_binding(doc, accounts, *checked)) {
            refused = *unloadable;
            return false;
          }
        auto plugin = write_wecom_plugin_keys(doc, *plugin_dir, !accounts.empty());
        if (!plugin) {
          refused = plugin.error();
          return false;
        }
        kept = kept_off(doc, accounts, saved, held);
        edit_wecom_keys(doc, accounts, deleted, kept);
        off = switch_off_unloadable_wecom_bindings(doc);
        channel_written = true;
        return true;
      });
  if (!refused.empty()) return error(refused);
  if (auto failed = edit_error(out)) return error(*failed);
  log_switched_off(off, who);
  // Without the channel nothing runs, and nothing is let go: the accounts are held again once it is back.
  if (!channel_written) return {};
  // Held as long as the save keeps it off; an account of the channel's own (bound by hand, in no list)
  // stays held, since no save lists it.
  WecomHeldOff next;
  for (const auto& [key, agent] : held) {
    const bool listed = std::any_of(accounts.begin(), accounts.end(), [&](const WecomAccount& a) {
      return wecom_account_key(a.accountId) == key;
    });
    const bool removed = std::any_of(deleted.begin(), deleted.end(),
                                     [&](const std::string& id) { return wecom_account_key(id) == key; });
    if (listed ? kept.contains(key) : !removed)
      next.emplace(key, agent);
    else
      log::info(log::gateway_module, "{}: WeCom account {} no longer held off for deleted agent {}", who, key,
                agent);
  }
  if (next != held) (void)write_held_off(next);
  for (const auto& key : kept)
    log::info(log::gateway_module, "{}: WeCom account {} stays off: its agent {} was deleted with its bot",
              who, key, held.at(key));
  return {};
}

json account_file_doc(const std::vector<WecomAccount>& accounts);

// The journal, a file of ours that no user keeps elsewhere: a link in its place is replaced.
Result<void> write_journal(const std::vector<WecomAccount>& accounts) {
  (void)create_dirs(corvel_config_dir());
  auto text = pretty_json(account_file_doc(accounts));
  if (!text) return error(text.error());
  return write_file_atomic(journal_file(), *text, FileAccess::OwnerOnly, FinalLink::Never);
}

// The account file takes the journal's list (written as every configuration file is, so a user's link
// to a file kept elsewhere stays), then the journal goes.
Result<void> commit_journal(const std::vector<WecomAccount>& accounts) {
  if (auto w = atomic_write_json(accounts_file(), account_file_doc(accounts)); !w)
    return error("写入配置失败: " + w.error());
  std::error_code ec;
  fs::remove(journal_file(), ec);
  return {};
}

std::string missing_plugin_text() {
  return "此安装的运行时中没有企业微信插件（" + std::string(kWecomPluginId) +
         "），Gateway 无法加载企业微信频道";
}

json account_file_entry(const WecomAccount& a) {
  auto opt = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  return {{"accountId", a.accountId},
          {"name", a.name},
          {"botId", a.botId},
          {"secret", a.secret},
          {"boundBotId", opt(a.boundBotId)},
          {"boundAgentId", opt(a.boundAgentId)}};
}

json account_file_doc(const std::vector<WecomAccount>& accounts) {
  json list = json::array();
  for (const auto& a : accounts) list.push_back(account_file_entry(a));
  return json{{"accounts", list}};
}

}  // namespace

std::string wecom_account_key(std::string_view id) { return ascii_lower(trim_unicode_space(id)); }

const json* wecom_account_entries(const json& doc) {
  if (!doc.is_object()) return nullptr;
  auto channels = doc.find("channels");
  if (channels == doc.end() || !channels->is_object()) return nullptr;
  auto wecom = channels->find("wecom");
  if (wecom == channels->end() || !wecom->is_object()) return nullptr;
  auto accounts = wecom->find("accounts");
  if (accounts == wecom->end() || !accounts->is_object()) return nullptr;
  return &*accounts;
}

json* wecom_account_entries(json& doc) {
  return const_cast<json*>(wecom_account_entries(static_cast<const json&>(doc)));
}

SavedWecomAccounts read_saved_wecom_account_states() {
  SavedWecomAccounts out;
  const auto saved = get_wecom_accounts();
  if (saved.empty()) return out;
  const JsonFile file = read_openclaw_json();
  // A file the gateway reads holding what ours cannot (Infinity, a lone surrogate escape...) runs its
  // accounts all the same: they are read from what could be read of it.
  const bool readable = file.ok() || file.gateway_reads();
  if (!readable) out.unusable = unusable_file_text(openclaw_json_path(), file);
  out.comments = comments_kept_text(openclaw_json_path(), file);
  const json* entries = readable ? wecom_account_entries(file.value) : nullptr;
  const auto off = [](const json& object) {
    auto enabled = object.find("enabled");
    return enabled != object.end() && *enabled == false;
  };
  // The channel switched off runs none of them.
  const bool channel_on = entries && !off(file.value["channels"]["wecom"]);
  for (const auto& a : saved) {
    SavedWecomAccount state;
    state.account = a;
    state.key = wecom_account_key(a.accountId);
    bool switched_off = false;
    if (entries)
      for (const auto& [id, entry] : entries->items())
        if (wecom_account_key(id) == state.key) {
          state.written = true;
          switched_off = switched_off || (entry.is_object() && off(entry));
        }
    state.on = state.written && channel_on && !switched_off;
    out.accounts.push_back(std::move(state));
  }
  return out;
}

bool drop_wecom_channel(json& doc) {
  if (!doc.is_object()) return false;
  bool changed = retarget_wecom_plugin_path(doc, std::nullopt);
  changed |= withdraw_wecom_plugin_entry(doc);
  auto channels = doc.find("channels");
  if (channels != doc.end() && channels->is_object()) changed |= channels->erase("wecom") > 0;
  auto bindings = doc.find("bindings");
  if (bindings != doc.end() && bindings->is_array()) {
    const auto before = bindings->size();
    bindings->erase(std::remove_if(bindings->begin(), bindings->end(), is_wecom_binding), bindings->end());
    changed |= bindings->size() != before;
  }
  return changed;
}

namespace {

// The WeCom bindings of `doc` whose agent `gone` names go, with the switch-off line of each; the keys of
// their accounts are added to `keys`.
std::vector<std::string> drop_wecom_bindings_if(json& doc,
                                                const std::function<bool(const std::string&)>& gone,
                                                std::vector<std::string>& keys) {
  std::vector<std::string> off;
  auto bindings = doc.is_object() ? doc.find("bindings") : doc.end();
  if (bindings == doc.end() || !bindings->is_array()) return off;
  for (auto it = bindings->begin(); it != bindings->end();) {
    const json agent = is_wecom_binding(*it) ? it->value("agentId", json()) : json();
    if (!agent.is_string() || !gone(agent.get<std::string>())) {
      ++it;
      continue;
    }
    const json account = (*it)["match"].value("accountId", json());
    const std::string id = account.is_string() ? account.get<std::string>() : std::string();
    off.push_back("account \"" + id + "\", agent \"" + agent.get<std::string>() + "\"");
    keys.push_back(wecom_account_key(id));
    it = bindings->erase(it);
  }
  return off;
}

// The channel's entries of the accounts `keys` names, switched off; the ids of those that were on.
std::vector<std::string> switch_off_wecom_entries(json& doc, const std::vector<std::string>& keys) {
  std::vector<std::string> switched;
  auto channels = doc.is_object() ? doc.find("channels") : doc.end();
  if (keys.empty() || channels == doc.end() || !channels->is_object()) return switched;
  auto wecom = channels->find("wecom");
  if (wecom == channels->end() || !wecom->is_object()) return switched;
  auto stored = wecom->find("accounts");
  if (stored == wecom->end() || !stored->is_object()) return switched;
  for (auto& [id, entry] : stored->items()) {
    if (!entry.is_object() || std::find(keys.begin(), keys.end(), wecom_account_key(id)) == keys.end())
      continue;
    if (entry.value("enabled", json()) != json(false)) switched.push_back(id);
    entry["enabled"] = false;
  }
  return switched;
}

}  // namespace

namespace {

WecomSwitchOff unloadable_switch_off(json& doc, const std::vector<WecomAccount>& saved) {
  WecomSwitchOff out;
  const auto agents = bindable_agents(doc);
  if (!agents) return out;
  const auto gone = [&](const std::string& agent) { return !gateway_has_agent(agents, agent); };
  out.lines = drop_wecom_bindings_if(doc, gone, out.keys);
  (void)switch_off_wecom_entries(doc, out.keys);
  // The gateway takes a deleted agent's bindings out itself, while the account file still names the
  // agent: left on, the account would be answered by the gateway's default agent.
  for (const auto& a : saved) {
    if (!a.boundAgentId || a.boundAgentId->empty()) continue;
    const std::string agent = agent_without_prefix(*a.boundAgentId);
    const std::string key = wecom_account_key(a.accountId);
    if (!gone(agent) || std::find(out.keys.begin(), out.keys.end(), key) != out.keys.end()) continue;
    out.keys.push_back(key);
    if (!switch_off_wecom_entries(doc, {key}).empty())
      out.lines.push_back("account \"" + a.accountId + "\", agent \"" + agent + "\"");
  }
  return out;
}

bool has_wecom_entry(const json& doc, const std::string& key) {
  const json* entries = wecom_account_entries(doc);
  if (!entries) return false;
  for (const auto& [id, entry] : entries->items())
    if (wecom_account_key(id) == key) return true;
  return false;
}

}  // namespace

std::vector<std::string> switch_off_unloadable_wecom_bindings(json& doc,
                                                              const std::vector<WecomAccount>& saved) {
  return unloadable_switch_off(doc, saved).lines;
}

WecomSwitchOff switch_off_wecom_accounts_without_agent_in(json& doc, const std::vector<WecomAccount>& saved,
                                                          WecomBoundAgents& remembered) {
  const auto agents = bindable_agents(doc);
  if (!agents) return {};
  const auto gone = [&](const std::string& agent) { return !gateway_has_agent(agents, agent); };
  // Read before the bindings to missing agents go: they are what says afterwards why the account is off.
  const WecomBoundAgents bound = wecom_bindings_in(doc);
  WecomSwitchOff out;
  WecomBoundAgents next;
  for (const auto& [key, agent] : remembered) {
    // Bound now: the binding says it. Unbound while its agent is there: the user's (or a save's) doing.
    if (bound.contains(key) || !gone(agent) || !has_wecom_entry(doc, key)) continue;
    next.emplace(key, agent);
    out.keys.push_back(key);
    for (const auto& id : switch_off_wecom_entries(doc, {key}))
      out.lines.push_back("account \"" + id + "\", agent \"" + agent + "\"");
  }
  for (const auto& [key, agent] : bound) next.insert_or_assign(key, agent);
  WecomSwitchOff unloadable = unloadable_switch_off(doc, saved);
  out.lines.insert(out.lines.end(), unloadable.lines.begin(), unloadable.lines.end());
  for (auto& key : unloadable.keys)
    if (std::find(out.keys.begin(), out.keys.end(), key) == out.keys.end())
      out.keys.push_back(std::move(key));
  remembered = std::move(next);
  return out;
}

Result<WecomSwitchOff> switch_off_wecom_accounts_without_agent(std::string_view who) {
  // The account file, openclaw.json and what was remembered, read and written as one.
  ConfigEditLock lock;
  const auto saved = read_saved_wecom_accounts().value_or(std::vector<WecomAccount>{});
  const WecomBoundAgents before = read_bound_agents();
  WecomBoundAgents remembered;
  WecomSwitchOff result;
  auto out = edit_openclaw_json({.missing_as_empty = false, .atomic = true}, [&](json& doc) {
    remembered = before;
    result = switch_off_wecom_accounts_without_agent_in(doc, saved, remembered);
    // Every change made adds a line.
    return !result.lines.empty();
  });
  if (out.status == EditOutcome::Missing) return WecomSwitchOff{};
  if (auto failed = edit_error(out)) return error(*failed);
  for (const auto& line : result.lines)
    log::warn(log::gateway_module,
              "{}: WeCom account switched off, its agent is not in the gateway's configuration: {}", who,
              line);
  // Failures are logged by the writer; what was switched off stays so.
  if (remembered != before) (void)write_account_agents(bound_agents_file(), remembered);
  return result;
}

bool gateway_roster_lacks_agent(const json& doc, std::string_view agent_id) {
  const auto agents = bindable_agents(doc);
  return agents && !gateway_has_agent(agents, agent_without_prefix(std::string(agent_id)));
}

std::vector<WecomAccount> wecom_accounts_bound_to(std::string_view agent_id) {
  const std::string agent = canonical_agent_id(agent_without_prefix(std::string(agent_id)));
  const auto saved = get_wecom_accounts();
  const JsonFile file = read_openclaw_json();
  const WecomBoundAgents bound = file.ok() ? wecom_bindings_in(file.value) : WecomBoundAgents{};
  std::vector<WecomAccount> out;
  for (const auto& a : saved) {
    auto b = bound.find(wecom_account_key(a.accountId));
    const bool by_file = a.boundAgentId && names_agent(*a.boundAgentId, agent);
    if (!by_file && (b == bound.end() || !names_agent(b->second, agent))) continue;
    out.push_back(a);
    if (!by_file && (!a.boundAgentId || a.boundAgentId->empty())) out.back().boundAgentId = b->second;
  }
  // An account of the channel's own, bound by hand, that the account file does not hold.
  const json* entries = file.ok() ? wecom_account_entries(file.value) : nullptr;
  if (!entries) return out;
  const auto text = [](const json& entry, const char* key) {
    const json v = entry.is_object() ? entry.value(key, json()) : json();
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  for (const auto& [id, entry] : entries->items()) {
    const std::string key = wecom_account_key(id);
    auto b = bound.find(key);
    if (b == bound.end() || !names_agent(b->second, agent) ||
        std::any_of(saved.begin(), saved.end(),
                    [&](const WecomAccount& a) { return wecom_account_key(a.accountId) == key; }))
      continue;
    const std::string name = text(entry, "name");
    out.push_back(
        {id, name.empty() ? id : name, text(entry, "botId"), text(entry, "secret"), std::nullopt, b->second});
  }
  return out;
}

Result<std::vector<std::string>> switch_off_wecom_accounts_of_agent(std::string_view agent_id) {
  const std::string agent = canonical_agent_id(agent_without_prefix(std::string(agent_id)));
  const auto names = [&](const std::string& bound) { return names_agent(bound, agent); };
  // Both files under one lock: a save in between would bind the account again from the list it read.
  ConfigEditLock lock;
  const auto saved = read_saved_wecom_accounts().value_or(std::vector<WecomAccount>{});
  // A hand binding the gateway took out with the agent before it answered.
  const auto remembered = read_bound_agents();
  std::vector<std::string> switched;
  auto out = edit_openclaw_json({.missing_as_empty = false, .atomic = true}, [&](json& doc) {
    std::vector<std::string> keys;
    const bool dropped = !drop_wecom_bindings_if(doc, names, keys).empty();
    for (const auto& a : saved)
      if (a.boundAgentId && names(*a.boundAgentId)) keys.push_back(wecom_account_key(a.accountId));
    for (const auto& [key, bound] : remembered)
      if (names(bound)) keys.push_back(key);
    switched = switch_off_wecom_entries(doc, keys);
    return dropped || !switched.empty();
  });
  if (out.status == EditOutcome::Missing) return switched;
  if (auto failed = edit_error(out)) return error(*failed);
  return switched;
}

WecomHeldOff read_wecom_held_off() { return read_account_agents(held_off_file()); }

namespace {

// The keys of the accounts bound to the agent of the canonical id `agent`: by the account file's
// boundAgentId, or by a WeCom binding of the document (a hand binding among them).
std::vector<std::string> keys_bound_to(const json& doc, const std::vector<WecomAccount>& saved,
                                       const std::string& agent) {
  std::vector<std::string> keys;
  const auto add = [&](std::string key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  };
  for (const auto& a : saved)
    if (a.boundAgentId && names_agent(*a.boundAgentId, agent)) add(wecom_account_key(a.accountId));
  for (const auto& [key, bound] : wecom_bindings_in(doc))
    if (names_agent(bound, agent)) add(key);
  return keys;
}

}  // namespace

Result<WecomHold> hold_off_wecom_accounts_of_agent(std::string_view agent_id) {
  WecomHold hold;
  hold.agent = std::string(agent_id);
  const std::string agent = canonical_agent_id(agent_without_prefix(hold.agent));
  ConfigEditLock lock;
  const auto saved = read_saved_wecom_accounts().value_or(std::vector<WecomAccount>{});
  const JsonFile now = read_openclaw_json();
  if (now.status == JsonFile::Missing) return hold;
  // A file only the gateway reads whole holds no account to switch off, or fails at the edit below.
  if (!now.ok() && !now.gateway_reads())
    return error(unusable_file_text(openclaw_json_path(), now).value_or(now.error));
  // Held before they are switched off: a save in between, or after a kill between the two, keeps an
  // account that is off as it is, and lets one go that is still on.
  const auto bound = keys_bound_to(now.value, saved, agent);
  if (bound.empty()) return hold;
  const WecomHeldOff before = read_wecom_held_off();
  WecomHeldOff held = before;
  for (const auto& key : bound) held.insert_or_assign(key, hold.agent);
  if (held != before)
    if (auto w = write_held_off(held); !w) return error("无法记录要停用的企业微信账号：" + w.error());
  auto out = edit_openclaw_json({.missing_as_empty = false, .atomic = true}, [&](json& doc) {
    hold.before.clear();
    json* entries = wecom_account_entries(doc);
    if (!entries) return false;
    const auto keys = keys_bound_to(doc, saved, agent);
    for (auto& [id, entry] : entries->items()) {
      if (!entry.is_object() || std::find(keys.begin(), keys.end(), wecom_account_key(id)) == keys.end())
        continue;
      auto enabled = entry.find("enabled");
      if (enabled != entry.end() && *enabled == false) continue;
      hold.before.emplace(id, enabled == entry.end() ? std::nullopt : std::optional<json>(*enabled));
      entry["enabled"] = false;
    }
    return !hold.before.empty();
  });
  if (auto failed = edit_error(out)) {
    (void)write_held_off(before);
    return error(*failed);
  }
  return hold;
}

Result<void> release_wecom_hold(const WecomHold& hold) {
  ConfigEditLock lock;
  std::vector<std::string> keys;
  for (const auto& [id, was] : hold.before) keys.push_back(wecom_account_key(id));
  auto out = edit_openclaw_json({.missing_as_empty = false, .atomic = true}, [&](json& doc) {
    json* entries = wecom_account_entries(doc);
    if (!entries) return false;
    bool changed = false;
    for (const auto& [id, was] : hold.before) {
      auto entry = entries->find(id);
      // Switched on again meanwhile, or taken out: what stands is left as it is.
      if (entry == entries->end() || !entry->is_object() || entry->value("enabled", json()) != json(false))
        continue;
      if (was)
        (*entry)["enabled"] = *was;
      else
        entry->erase("enabled");
      changed = true;
    }
    return changed;
  });
  if (auto failed = edit_error(out)) return error(*failed);
  WecomHeldOff held = read_wecom_held_off();
  const auto before = held.size();
  std::erase_if(held, [&](const auto& kv) {
    return kv.second == hold.agent && std::find(keys.begin(), keys.end(), kv.first) != keys.end();
  });
  if (held.size() != before)
    if (auto w = write_held_off(held); !w) return error(w.error());
  return {};
}

void mark_wecom_accounts_without_agent(json& status) {
  if (!status.is_object()) return;
  // The page reads the answer itself or its "payload".
  json* body =
      status.contains("channelAccounts") || status.contains("channelOrder") || !status.contains("payload")
          ? &status
          : &status["payload"];
  if (!body->is_object() || !body->contains("channelAccounts") || !(*body)["channelAccounts"].is_object())
    return;
  auto entries = (*body)["channelAccounts"].find("wecom");
  if (entries == (*body)["channelAccounts"].end() || !entries->is_array()) return;
  const auto saved = read_saved_wecom_accounts().value_or(std::vector<WecomAccount>{});
  JsonFile doc = read_openclaw_json();
  if (!doc.ok()) return;
  const auto agents = bindable_agents(doc.value);
  if (!agents) return;
  const auto gone = [&](const std::string& agent) {
    return !gateway_has_agent(agents, agent_without_prefix(agent));
  };
  const WecomBoundAgents bound = wecom_bindings_in(doc.value);
  const WecomBoundAgents remembered = read_bound_agents();
  // Held off for a deleted agent: also once an agent of the same id was made again.
  const WecomHeldOff held = read_wecom_held_off();
  for (json& e : *entries) {
    if (!e.is_object() || e.value("enabled", json()) != json(false)) continue;
    const json id = e.value("accountId", json("default"));
    if (!id.is_string()) continue;
    const std::string key = wecom_account_key(id.get<std::string>());
    bool missing = std::any_of(saved.begin(), saved.end(), [&](const WecomAccount& a) {
      return wecom_account_key(a.accountId) == key && a.boundAgentId && !a.boundAgentId->empty() &&
             gone(*a.boundAgentId);
    });
    // A hand binding: the one openclaw.json holds, or the one remembered once the gateway or a
    // switch-off took it out.
    if (auto b = bound.find(key); b != bound.end())
      missing = missing || gone(b->second);
    else if (auto r = remembered.find(key); r != remembered.end())
      missing = missing || gone(r->second);
    if (missing || held.contains(key)) e["agentMissing"] = true;
  }
}

Result<WecomAccount> decode_wecom_account(const json& v) {
  const json* at[6] = {};
  if (v.is_object()) {
    for (int i = 0; i < 6; ++i) {
      auto it = v.find(kFields[i]);
      if (it != v.end()) at[i] = &*it;
    }
    for (int i = 0; i < 4; ++i)
      if (!at[i]) return error(std::string("missing field `") + kFields[i] + "`");
  } else if (v.is_array()) {
    if (v.size() < 4)
      return error("invalid length " + std::to_string(v.size()) +
                   ", expected struct WecomAccount with 6 elements");
    if (v.size() > 6)
      return error("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    for (std::size_t i = 0; i < v.size(); ++i) at[i] = &v[i];
  } else {
    return error(invalid_type(v, "struct WecomAccount"));
  }
  std::string texts[4];
  for (int i = 0; i < 4; ++i) {
    if (!at[i]->is_string()) return error(invalid_type(*at[i], "a string"));
    texts[i] = at[i]->get<std::string>();
  }
  std::optional<std::string> opts[2];
  for (int i = 4; i < 6; ++i) {
    if (!at[i] || at[i]->is_null()) continue;
    if (!at[i]->is_string()) return error(invalid_type(*at[i], "a string"));
    opts[i - 4] = at[i]->get<std::string>();
  }
  return WecomAccount{texts[0], texts[1], texts[2], texts[3], opts[0], opts[1]};
}

nlohmann::ordered_json encode_wecom_account(const WecomAccount& a) {
  auto opt = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json o;
  o["accountId"] = a.accountId;
  o["name"] = a.name;
  o["botId"] = a.botId;
  o["secret"] = a.secret;
  o["boundBotId"] = opt(a.boundBotId);
  o["boundAgentId"] = opt(a.boundAgentId);
  return o;
}

Result<void> validate_wecom_accounts(const std::vector<WecomAccount>& accounts) {
  std::vector<std::string> seen;
  for (const auto& a : accounts) {
    std::string id(trim_unicode_space(a.accountId));
    if (id.empty()) return error("账号 ID 不能为空");
    if (!valid_account_id(id))
      return error("账号 ID「" + id + "」不合法：只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64");
    std::string folded = ascii_lower(id);
    if (std::find(seen.begin(), seen.end(), folded) != seen.end()) return error("账号 ID 重复：" + id);
    seen.push_back(std::move(folded));
    if (trim_unicode_space(a.name).empty()) return error("「" + id + "」的企业微信名字不能为空");
    if (trim_unicode_space(a.botId).empty() || trim_unicode_space(a.secret).empty())
      return error("「" + a.name + "」的 Bot ID / Secret 不能为空");
    // Stored as given and sent by the gateway when it signs in to WeCom.
    if (auto s = check_single_line("「" + a.name + "」的 Secret", a.secret); !s) return error(s.error());
  }
  return {};
}

Result<bool> finish_interrupted_wecom_save(const std::optional<fs::path>& plugin_dir) {
  ConfigEditLock lock;
  std::error_code ec;
  if (!fs::exists(journal_file(), ec)) return false;
  // The account file changes after the journal in every save: one written later was written by
  // something else (a hand edit, another build), and is what the user has now.
  std::error_code journal_ec, accounts_ec;
  const auto journal_time = fs::last_write_time(journal_file(), journal_ec);
  const auto accounts_time = fs::last_write_time(accounts_file(), accounts_ec);
  if (!journal_ec && !accounts_ec && accounts_time > journal_time) {
    fs::remove(journal_file(), ec);
    return error("企业微信账号的未完成保存早于已保存的账号文件，已丢弃");
  }
  // Written whole by a rename, so a journal that cannot be read is no save of ours.
  auto list = read_account_list(journal_file());
  if (!list) {
    fs::remove(journal_file(), ec);
    return error("企业微信账号的未完成保存无法读取，已丢弃");
  }
  // A list no save would have taken (a hand edit, another program) reaches neither file.
  if (auto valid = validate_wecom_accounts(*list); !valid) {
    fs::remove(journal_file(), ec);
    return error("企业微信账号的未完成保存不合规（" + valid.error() + "），已丢弃");
  }
  const auto saved = read_account_list(accounts_file(), true).value_or(std::vector<WecomAccount>{});
  // The rule a save meets now: without the plugin only a removal is taken.
  if (!plugin_dir && !only_removes(saved, *list)) {
    fs::remove(journal_file(), ec);
    return error("企业微信账号的未完成保存需要企业微信插件：" + missing_plugin_text() + "，已丢弃");
  }
  if (auto gateway = write_gateway_side(*list, plugin_dir, saved, nullptr, deleted_ids(saved, *list),
                                        "finish_interrupted_wecom_save");
      !gateway)
    return error(gateway.error());
  if (auto done = commit_journal(*list); !done) return error(done.error());
  log::info(log::gateway_module, "finish_interrupted_wecom_save: finished a save of {} accounts",
            list->size());
  log_gateway_reload();
  return true;
}

Result<std::string> save_wecom_accounts(const std::vector<WecomAccount>& accounts,
                                        const std::optional<fs::path>& plugin_dir) {
  if (auto v = validate_wecom_accounts(accounts); !v) return error(v.error());
  // Both files describe one save: no save of another thread or process comes between them.
  ConfigEditLock lock;
  if (auto earlier = finish_interrupted_wecom_save(plugin_dir); !earlier)
    log::warn(log::gateway_module, "save_wecom_accounts: {}", earlier.error());
  const auto saved = read_account_list(accounts_file()).value_or(std::vector<WecomAccount>{});
  // Taking accounts away never needs the plugin: it is how a home whose runtime lost the plugin gets
  // a gateway that starts again.
  if (!plugin_dir && !only_removes(saved, accounts))
    return error(missing_plugin_text() + "；未保存。请重新安装乌玛罗");

  // The journal first: a kill after openclaw.json is written leaves the list to finish the save with;
  // the account file, which the card reads, changes last.
  if (auto j = write_journal(accounts); !j) return error("写入配置失败: " + j.error());
  // When openclaw.json cannot be used or written, the account file is left alone too, and nothing
  // is reported as saved.
  if (auto gateway = write_gateway_side(accounts, plugin_dir, saved, &saved, deleted_ids(saved, accounts),
                                        "save_wecom_accounts");
      !gateway) {
    std::error_code ec;
    fs::remove(journal_file(), ec);
    return error(gateway.error());
  }
  auto written = commit_journal(accounts);
  log_gateway_reload();
  if (!written) return error(written.error());
  log::info(log::gateway_module, "save_wecom_accounts: saved {} accounts", accounts.size());
  if (!plugin_dir && !accounts.empty())
    return error("已删除；其余 " + std::to_string(accounts.size()) + " 个企业微信账号未连接：" +
                 missing_plugin_text() + "，已将企业微信频道从 openclaw.json 移除。请重新安装乌玛罗后再保存");
  return std::string("ok");
}

std::vector<WecomAccount> get_wecom_accounts() {
  // One bad element hides the whole file.
  return read_account_list(accounts_file()).value_or(std::vector<WecomAccount>{});
}

std::optional<std::vector<WecomAccount>> read_saved_wecom_accounts() {
  return read_account_list(accounts_file(), true);
}

}  // namespace ulmaro
