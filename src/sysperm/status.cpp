// The permission status: the drop-in and the state file reconciled, and whether this login session
// can show polkit's password dialog.
#include <fmt/format.h>

#include <chrono>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "sysperm/detail.hpp"
#include "sysperm/sysperm.hpp"

namespace ulmaro {

namespace {

constexpr std::string_view kReopen = "请退出后从桌面图标重新打开乌玛罗。";

}  // namespace

void to_json(nlohmann::ordered_json& j, const SysPermStatus& s) {
  auto time = [](const std::optional<std::int64_t>& t) {
    return t ? nlohmann::ordered_json(*t) : nlohmann::ordered_json(nullptr);
  };
  j = nlohmann::ordered_json::object();
  j["granted"] = s.granted;
  j["installed"] = s.installed;
  j["scopes"] = s.scopes;
  j["allow_all"] = s.allow_all;
  j["expires_at"] = time(s.expires_at);
  j["granted_at"] = time(s.granted_at);
  j["platform"] = s.platform;
  j["username"] = s.username;
  j["needs_grant"] = s.needs_grant;
  j["message"] = s.message;
  j["can_prompt"] = s.can_prompt;
  j["prompt_blocked_reason"] = s.prompt_blocked_reason;
}

// State with no scopes and allow_all false explains nothing. Example: installed, scopes ["apt"],
// expires_at 100, now 100 gives ExpiryRemoval, since the end moment itself already counts as over.
// No expires_at never expires. Installed without an explaining state gives Remnant.
StatusOutcome decide_status(bool installed, const std::optional<StateFile>& state, std::int64_t now) {
  const bool explains = state && (!state->scopes.empty() || state->allow_all);
  if (!installed) return explains ? StatusOutcome::StaleState : StatusOutcome::None;
  if (!explains) return StatusOutcome::Remnant;
  const bool expired = state->expires_at && now >= *state->expires_at;
  return expired ? StatusOutcome::ExpiryRemoval : StatusOutcome::Granted;
}

// Skips the 8 characters of "session-" and takes the digits that follow. Example:
// "0::/user.slice/user-1000.slice/session-3.scope" gives "3", and "session-c2.scope" gives "".
std::string extract_session_id(std::string_view line) {
  auto at = line.find("session-");
  if (at == std::string_view::npos) return {};
  std::string id;
  for (char c : line.substr(at + 8)) {
    if (c < '0' || c > '9') break;
    id += c;
  }
  return id;
}

PromptCheck decide_prompt(std::string_view session_id, std::string_view loginctl_out) {
  std::string type, remote, klass;
  const std::string text = lossy_utf8(loginctl_out);
  // Keys and values are trimmed, lines without "=" are skipped and a key seen twice keeps its last
  // value.
  for (std::string_view line : sysperm_detail::split_lines(text)) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(trim_unicode_space(line.substr(0, eq)));
    std::string value(trim_unicode_space(line.substr(eq + 1)));
    if (key == "Type")
      type = value;
    else if (key == "Remote")
      remote = value;
    else if (key == "Class")
      klass = value;
  }
  // The checks run in order. A remote session is refused first. Then any type other than wayland
  // or x11 is refused, and an empty one is shown as "未知". An empty Class passes; only a non-empty
  // class other than "user" is refused.
  if (remote == "yes")
    return {false,
            fmt::format("乌玛罗当前是从 SSH / 终端启动的，没有图形会话，无法弹出系统密码框。\n{}", kReopen)};
  if (type != "wayland" && type != "x11")
    return {false, fmt::format("乌玛罗当前运行在非图形会话（会话 {} 类型为「{}」），无法弹出系统密码框。\n{}",
                               session_id, type.empty() ? "未知" : type, kReopen)};
  if (!klass.empty() && klass != "user")
    return {false,
            fmt::format("当前会话（{}）不支持弹出系统密码框，请从桌面图标重新打开乌玛罗。", session_id)};
  return {};
}

// Every failure here is permissive: an unreadable cgroup file, no "session-" line, or loginctl
// failing to run each yield the default "can prompt". The first line holding a session id is used.
PromptCheck linux_session_can_prompt() {
  FileBytes cgroup = read_file(sysperm_settings().proc_cgroup, 64 << 10);
  if (cgroup.err != 0) return {};
  std::string id;
  for (std::string_view line : sysperm_detail::split_lines(cgroup.bytes))
    if (id = extract_session_id(line); !id.empty()) break;
  if (id.empty()) return {};
  ToolOptions options;
  options.err = ChildStdio::null();
  options.time_limit = std::chrono::seconds(5);
  options.max_capture = 64 * 1024;
  auto r = run_tool("loginctl", {"show-session", id, "-p", "Type", "-p", "Remote", "-p", "Class"}, options);
  if (!r) return {};
  return decide_prompt(id, r->out);
}

SysPermStatus get_sysperm_status() {
  SysPermStatus s;
  s.username = current_username();
  s.installed = sudoers_exists();
  const auto state = read_state();
  const std::int64_t now = sysperm_detail::now_seconds();
  // The times come from any parsed state, even one that decide_status later discards as stale.
  if (state) {
    s.expires_at = state->expires_at;
    s.granted_at = state->granted_at;
  }
  // Granted and ExpiryRemoval arise only with a state present, so dereferencing `state` in those
  // branches is valid.
  switch (decide_status(s.installed, state, now)) {
    case StatusOutcome::Granted:
      s.granted = true;
      s.scopes = state->scopes;
      s.allow_all = state->allow_all;
      break;
    case StatusOutcome::ExpiryRemoval:
      // The timer should have removed the drop-in already; dismissing this dialog leaves it in place
      // and the next query reports it as a remnant.
      (void)remove_all();
      remove_state();
      append_grant_log("REVOKE_EXPIRED", fmt::format("user={} 到期自动撤销（到期时间 {}）", s.username,
                                                     fmt_ts(*state->expires_at)));
      s.message = "授权已到期，已自动撤销";
      break;
    case StatusOutcome::Remnant:
      s.message = "检测到残留授权配置，建议撤销";
      break;
    case StatusOutcome::StaleState:
      remove_state();
      break;
    case StatusOutcome::None:
      break;
  }
  // `installed` still reports the drop-in as it was before any removal above; only `granted`
  // drives needs_grant.
  s.needs_grant = !s.granted;
  auto prompt = linux_session_can_prompt();
  s.can_prompt = prompt.can_prompt;
  s.prompt_blocked_reason = std::move(prompt.reason);
  return s;
}

}  // namespace ulmaro
