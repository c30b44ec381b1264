// WeCom bot accounts: the account file and the "wecom" channel with its bindings in openclaw.json.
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

void edit_wecom_keys(json& doc, const std::vector<WecomAccount>& accounts) {
  if (!doc.is_object()) return;
  json& channels = doc["channels"];
  if (!channels.is_object()) channels = json::object();
  if (!channels.contains("wecom")) channels["wecom"] = json::object();
  json& wecom = channels["wecom"];
  if (wecom.is_object()) {
    wecom["enabled"] = !accounts.empty();
    wecom["connectionMode"] = "websocket";
    if (!wecom.contains("accounts")) wecom["accounts"] = json::object();
    json& stored = wecom["accounts"];
    // Accounts that left the list keep their entry here; only their binding goes.
    if (stored.is_object())
      for (const auto& a : accounts)
        stored[a.accountId] = {{"name", a.name}, {"botId", a.botId}, {"secret", a.secret}};
  }
  json bindings = json::array();
  if (doc.contains("bindings") && doc["bindings"].is_array())
    for (const auto& b : doc["bindings"])
      if (!is_wecom_binding(b)) bindings.push_back(b);
  for (const auto& a : accounts)
    if (a.boundAgentId && !a.boundAgentId->empty())
      bindings.push_back({{"agentId", agent_without_prefix(*a.boundAgentId)},
                          {"match", {{"channel", "wecom"}, {"accountId", a.accountId}}}});
  doc["bindings"] = std::move(bindings);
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

}  // namespace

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

Result<void> write_wecom_accounts(const std::vector<WecomAccount>& accounts) {
  fs::path dir = corvel_config_dir();
  (void)create_dirs(dir);
  json list = json::array();
  for (const auto& a : accounts) list.push_back(account_file_entry(a));
  return atomic_write_json(dir / "wecom_accounts.json", json{{"accounts", list}});
}

Result<std::string> save_wecom_accounts(const std::vector<WecomAccount>& accounts,
                                        const std::optional<fs::path>& plugin_dir) {
  if (auto v = validate_wecom_accounts(accounts); !v) return error(v.error());
  if (!plugin_dir)
    return error("此安装的运行时中没有企业微信插件（" + std::string(kWecomPluginId) +
                 "），Gateway 无法加载企业微信频道；未保存。请重新安装乌玛罗");
  std::string refused;
  auto out =
      edit_openclaw_json({.create_dir = true, .missing_as_empty = true, .atomic = true}, [&](json& doc) {
        // A root of another kind is written back as it was.
        if (!doc.is_object()) return true;
        // The channel without its plugin is a file the gateway refuses whole: both or neither.
        auto plugin = write_wecom_plugin_keys(doc, *plugin_dir);
        if (!plugin) {
          refused = plugin.error();
          return false;
        }
        edit_wecom_keys(doc, accounts);
        return true;
      });
  // The two files move together: when openclaw.json cannot be used or written, the account
  // file is left alone too, and nothing is reported as saved.
  if (!refused.empty()) return error(refused);
  if (auto failed = edit_error(out)) return error(*failed);
  auto written = write_wecom_accounts(accounts);
  log_gateway_reload();
  if (!written) return error("写入配置失败: " + written.error());
  log::info(log::gateway_module, "save_wecom_accounts: saved {} accounts", accounts.size());
  return std::string("ok");
}

std::vector<WecomAccount> get_wecom_accounts() {
  JsonFile f = read_json_file(accounts_file());
  if (!f.ok() || !f.value.is_object()) return {};
  auto it = f.value.find("accounts");
  if (it == f.value.end() || !it->is_array()) return {};
  std::vector<WecomAccount> out;
  for (const auto& e : *it) {
    auto a = decode_wecom_account(e);
    if (!a) return {};  // one bad element hides the whole file
    out.push_back(std::move(*a));
  }
  return out;
}

}  // namespace ulmaro
