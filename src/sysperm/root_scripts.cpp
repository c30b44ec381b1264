// Root scripts: running them through polkit's pkexec, and the texts of the installation and removal
// scripts and of the expiry units they write.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "base/process.hpp"
#include "base/sys.hpp"
#include "base/text.hpp"
#include "sysperm/detail.hpp"
#include "sysperm/sysperm.hpp"

namespace ulmaro {

namespace {

constexpr std::string_view kUnitName = "ulmaro-sysperm-expire";
// What a script may say about itself; more is dropped, never held in memory.
constexpr std::size_t kMaxScriptOutput = 64 * 1024;

std::string join_lines(std::initializer_list<std::string> lines) {
  std::string out;
  bool first = true;
  for (const auto& l : lines) {
    if (!first) out += '\n';
    first = false;
    out += l;
  }
  return out;
}

}  // namespace

SysPermSettings& sysperm_settings() {
  static SysPermSettings settings;
  return settings;
}

Result<void> run_as_root(const std::string& script, const std::filesystem::path& pkexec) {
  // The script is one argument of its own: nothing outside it is ever parsed by a shell.
  ToolOptions options;
  options.max_capture = kMaxScriptOutput;
  auto r = run_tool(pkexec.string(), {"/bin/sh", "-c", script}, options);
  if (!r) return error(fmt::format("调用 pkexec 失败（可能未安装 pkexec）: {}", r.error()));
  if (r->status == 0) return {};

  const char* tag;
  const char* message;
  switch (r->status) {
    case 127:  // pkexec could not get an authorisation (no graphical agent in this session)
      tag = "SYSPERM_NO_AGENT";
      message = "无法弹出系统密码框（当前会话没有图形认证代理）。\n请退出后从桌面图标重新打开乌玛罗。";
      break;
    case 126:  // the user dismissed the password dialog
      tag = "SYSPERM_CANCELLED";
      message = "用户取消了授权";
      break;
    default:
      tag = "SYSPERM_FAILED";
      message = "提权失败";
  }
  std::string text = fmt::format("{}: {}（exit={}）\n", tag, message, r->status);
  if (auto err = trim_text(r->err); !err.empty()) text += fmt::format("stderr: {}\n", err);
  if (auto out = trim_text(r->out); !out.empty()) text += fmt::format("stdout: {}", out);
  return error(text);
}

std::string RootPaths::drop_in() const { return (sudoers_dir / "ulmaro").string(); }
std::string RootPaths::service_unit() const {
  return (unit_dir / fmt::format("{}.service", kUnitName)).string();
}
std::string RootPaths::timer_unit() const { return (unit_dir / fmt::format("{}.timer", kUnitName)).string(); }

RootPaths root_paths() { return {sysperm_settings().sudoers_dir, sysperm_settings().unit_dir}; }

std::string expiry_service_text(const RootPaths& paths) {
  return fmt::format(
      "[Unit]\n"
      "Description=Ulmaro 系统权限到期自动撤销\n"
      "\n"
      "[Service]\n"
      "Type=oneshot\n"
      "ExecStart=/bin/sh -c 'rm -f {}'\n",
      paths.drop_in());
}

std::string expiry_timer_text(std::string_view calendar) {
  return fmt::format(
      "[Unit]\n"
      "Description=Ulmaro 系统权限到期定时器\n"
      "\n"
      "[Timer]\n"
      "OnCalendar={}\n"
      "Unit={}.service\n"
      "Persistent=true\n"
      "\n"
      "[Install]\n"
      "WantedBy=timers.target\n",
      calendar, kUnitName);
}

std::string expiry_calendar(std::int64_t expires_at) { return sysperm_detail::time_text(expires_at, true); }

std::string install_script(const RootPaths& paths, std::string_view drop_in_content,
                           std::optional<std::int64_t> expires_at) {
  const std::string d = paths.drop_in(), service = paths.service_unit(), timer = paths.timer_unit();
  std::string timer_part;
  if (expires_at) {
    // A timer systemd does not take fails the grant before the drop-in is in place: never a grant
    // that silently outlives its end.
    const std::string failed = R"(>/dev/null 2>&1 || { echo "SYSPERM_TIMER_FAILED" >&2; exit 11; })";
    timer_part = join_lines({
        fmt::format("echo '{}' | base64 -d > {}.tmp", base64_encode(expiry_service_text(paths)), service),
        fmt::format("echo '{}' | base64 -d > {}.tmp",
                    base64_encode(expiry_timer_text(expiry_calendar(*expires_at))), timer),
        fmt::format("chmod 0644 {}.tmp {}.tmp", service, timer),
        fmt::format("mv -f {}.tmp {}", service, service),
        fmt::format("mv -f {}.tmp {}", timer, timer),
        "systemctl daemon-reload " + failed,
        fmt::format("systemctl enable --now {}.timer {}", kUnitName, failed),
    });
  } else {
    // The timer of an earlier limited grant would delete this one's drop-in at its old end.
    timer_part = join_lines({
        fmt::format("systemctl disable --now {}.timer >/dev/null 2>&1 || true", kUnitName),
        fmt::format(R"(rm -f "{}" "{}")", service, timer),
        "systemctl daemon-reload >/dev/null 2>&1 || true",
    });
  }
  return join_lines({
      "set -e",
      "umask 077",
      "",
      "# ---------- 1) sudoers ----------",
      fmt::format(R"(tmp="{}.tmp.$$")", d),
      R"(trap 'rm -f "$tmp"' EXIT)",
      fmt::format(R"(echo '{}' | base64 -d > "$tmp")", base64_encode(drop_in_content)),
      R"(chmod 0440 "$tmp")",
      R"(_err=$(visudo -c -f "$tmp" 2>&1) || {)",
      R"(  rm -f "$tmp")",
      R"(  echo "SUDOERS_SYNTAX_ERROR" >&2)",
      R"(  echo "$_err" >&2)",
      "  exit 10",
      "}",
      "",
      "# ---------- 2) 到期定时器（可选） ----------",
      timer_part,
      "",
      "# ---------- 3) 生效 ----------",
      fmt::format(R"(mv -f "$tmp" "{}")", d),
      fmt::format(R"(chmod 0440 "{}")", d),
      "",
      "exit 0",
  });
}

std::string removal_script(const RootPaths& paths) {
  return join_lines({
      fmt::format("systemctl disable --now {}.timer >/dev/null 2>&1 || true", kUnitName),
      fmt::format(R"(rm -f "{}" "{}" "{}")", paths.drop_in(), paths.service_unit(), paths.timer_unit()),
      "systemctl daemon-reload >/dev/null 2>&1 || true",
      "exit 0",
  });
}

Result<void> install_all(std::string_view drop_in_content, std::optional<std::int64_t> expires_at) {
  return run_as_root(install_script(root_paths(), drop_in_content, expires_at), sysperm_settings().pkexec);
}

Result<void> remove_all() { return run_as_root(removal_script(root_paths()), sysperm_settings().pkexec); }

bool sudoers_exists() {
  struct stat st;
  if (::stat(root_paths().drop_in().c_str(), &st) == 0) return true;
  return errno == EACCES;
}

}  // namespace ulmaro
