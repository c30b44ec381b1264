// Granting and revoking: the scope table, the drop-in, and the records of both.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "sysperm/detail.hpp"
#include "sysperm/sysperm.hpp"

namespace ulmaro {

namespace fs = std::filesystem;

namespace {

using ScopeRow = std::pair<std::string_view, std::vector<std::string_view>>;

const std::vector<ScopeRow>& scope_table() {
  static const std::vector<ScopeRow> table = {
      {"apt", {"/usr/bin/apt", "/usr/bin/apt-get", "/usr/bin/dpkg"}},
      {"systemctl", {"/usr/bin/systemctl", "/bin/systemctl", "/bin/launchctl"}},
      {"nmcli", {"/usr/bin/nmcli", "/usr/sbin/networksetup"}},
      {"fs",
       {"/usr/bin/mkdir", "/bin/mkdir", "/usr/bin/chown", "/bin/chown", "/usr/bin/chmod", "/bin/chmod",
        "/usr/bin/touch"}},
      {"all", {}},
  };
  return table;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

const std::vector<std::string_view>* scope_commands(std::string_view scope) {
  for (const auto& [name, commands] : scope_table())
    if (name == scope) return &commands;
  return nullptr;
}

std::optional<std::int64_t> duration_seconds(std::string_view duration) {
  if (duration == "hour1") return 3600;
  if (duration == "day1") return 86400;
  if (duration == "week1") return 604800;
  if (duration == "forever") return std::nullopt;
  return 2592000;
}

std::optional<GrantPlan> plan_grant(const std::vector<std::string>& scopes, bool allow_all) {
  GrantPlan plan;
  for (const auto& s : scopes) {
    const auto* commands = scope_commands(s);
    if (!commands) continue;
    plan.scopes.push_back(s);
    plan.commands.insert(plan.commands.end(), commands->begin(), commands->end());
  }
  if (plan.scopes.empty() && !allow_all) return std::nullopt;
  std::sort(plan.commands.begin(), plan.commands.end());
  plan.commands.erase(std::unique(plan.commands.begin(), plan.commands.end()), plan.commands.end());
  plan.scopes_text = allow_all ? "ALL" : join(plan.scopes, ",");
  return plan;
}

std::string rule_line(std::string_view user, const std::vector<std::string>& commands) {
  // No command group accepted means only the all-flag brought us here: then everything.
  return fmt::format("{} ALL=(ALL) NOPASSWD: {}", user, commands.empty() ? "ALL" : join(commands, ", "));
}

std::string drop_in_text(std::optional<std::string_view> expiry_text, std::string_view rule) {
  return fmt::format(
      "# 乌玛罗（ulmaro）系统权限 — 由客户端自动生成，请勿手工编辑\n"
      "{}\n"
      "# 撤销方式：Ulmaro 客户端 → 设置 → 系统权限 → 撤销全部授权\n"
      "\n"
      "{}\n",
      expiry_text ? fmt::format("# 到期时间：{}（到期自动撤销）", *expiry_text)
                  : std::string("# 到期时间：不过期"),
      rule);
}

Result<SysPermStatus> grant_sysperm(const std::vector<std::string>& scopes, std::string_view duration,
                                    bool allow_all) {
  auto plan = plan_grant(scopes, allow_all);
  if (!plan) return error("请至少选择一项授权范围");
  const std::int64_t now = sysperm_detail::now_seconds();
  const auto length = duration_seconds(duration);
  const std::optional<std::int64_t> end = length ? std::optional(now + *length) : std::nullopt;
  // The rule names the account this process runs as, never what USER says: a name such as "ALL",
  // "%sudo" or one with a line break would widen the rule or add rules of its own.
  const auto user = account_name();
  if (!user) return error("无法确定当前用户的账户名，拒绝授权");
  std::error_code ec;
  if (end && !fs::is_directory(sysperm_settings().systemd_running, ec))
    return error("系统未运行 systemd，无法安装到期自动撤销；请改选「永久」或在 systemd 桌面上授权");

  const std::string expiry_text = end ? fmt_ts(*end) : "不过期";
  const std::string content = drop_in_text(end ? std::optional<std::string_view>(expiry_text) : std::nullopt,
                                           rule_line(*user, plan->commands));
  const std::string details =
      fmt::format("user={} scopes={} expiry={}", *user, plan->scopes_text, expiry_text);
  if (auto r = install_all(content, end); !r) {
    append_grant_log("GRANT_FAILED", details + " err=" + r.error());
    return error(r.error());
  }
  append_grant_log("GRANT", details);

  // The grant stands once the drop-in is in place: a state file that cannot be written is reported
  // in the status message, never as a failed grant.
  auto written = write_state(StateFile{plan->scopes, allow_all, end, now});
  SysPermStatus status = get_sysperm_status();
  if (!written) status.message = "授权成功，但状态文件写入失败：" + written.error();
  return status;
}

Result<SysPermStatus> revoke_sysperm() {
  auto removed = remove_all();
  remove_state();
  const std::string user = current_username();
  if (removed) {
    append_grant_log("REVOKE", "user=" + user);
    return get_sysperm_status();
  }
  if (sudoers_exists()) {
    append_grant_log("REVOKE_FAILED", fmt::format("user={} err={}", user, removed.error()));
    return error(removed.error());
  }
  append_grant_log("REVOKE", "user=" + user + "（配置已不存在）");
  return get_sysperm_status();
}

}  // namespace ulmaro
