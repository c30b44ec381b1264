// Repair scripts of the gateway installation, opened in a terminal for the user, and only there.
#include <fmt/format.h>

#include <array>

#include "base/process.hpp"
#include "base/unicode.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace fs = std::filesystem;

namespace ulmaro {

namespace {

struct Repair {
  std::string_view id;
  std::string_view script;
};

constexpr std::array<Repair, 6> kRepairs{{
    {"restart", "fix-gateway-restart"},
    {"medium", "fix-gateway-medium"},
    {"severe", "fix-gateway-severe"},
    {"config", "fix-openclaw-config"},
    {"key401", "fix-minimax-401-key"},
    {"leftover", "fix-openclaw-leftover"},
}};

// A path as one word of a command line that the terminal splits itself (single quotes, each
// embedded quote closed, escaped and reopened), so spaces or quotes in it stay part of the path.
std::string shell_word(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The terminal emulators tried in order, each with its way of running "bash <script>".
std::vector<Launcher> terminal_candidates(const std::string& script) {
  return {
      {"x-terminal-emulator", {"-e", "bash", script}},
      {"gnome-terminal", {"--", "bash", script}},
      {"konsole", {"-e", "bash", script}},
      // Takes the whole command as one argument and splits it, so the path is quoted.
      {"xfce4-terminal", {"-e", "bash " + shell_word(script)}},
      {"xterm", {"-e", "bash", script}},
  };
}

// Whether any of the terminal emulators is installed (an executable file on the search path).
bool terminal_installed() {
  for (const auto& t : terminal_candidates(""))
    if (find_program(t.program)) return true;
  return false;
}

Result<pid_t> start(const Launcher& l) {
  SpawnOptions o;
  o.in = o.out = o.err = ChildStdio::inherit();
  o.new_session = false;
  return spawn_detached(l.program, l.args, o);
}

}  // namespace

std::optional<Launcher> support_script_path(const fs::path& support_dir, std::string_view id) {
  for (const auto& r : kRepairs) {
    if (r.id != id) continue;
    fs::path script = support_dir / (std::string(r.script) + ".sh");
    std::error_code ec;
    if (!fs::is_regular_file(script, ec)) return std::nullopt;
    return Launcher{"bash", {lossy_utf8(script.string())}};
  }
  return std::nullopt;
}

nlohmann::json get_support_status() {
  auto dir = bundled_support_dir();
  auto actions = nlohmann::json::array();
  if (dir)
    for (const auto& r : kRepairs)
      if (support_script_path(*dir, r.id)) actions.push_back(r.id);
  return {{"actions", actions},
          {"available", dir.has_value()},
          {"dir", dir ? nlohmann::json(lossy_utf8(dir->string())) : nlohmann::json(nullptr)},
          {"terminal", terminal_installed()}};
}

Result<std::string> run_support_fix(std::string_view action) {
  auto dir = bundled_support_dir();
  if (!dir) return error("未找到修复脚本目录（support）");
  auto launcher = support_script_path(*dir, action);
  if (!launcher) return error(fmt::format("未找到动作对应的修复脚本：{}", action));
  const std::string& script = launcher->args.back();

  for (const auto& t : terminal_candidates(script))
    if (start(t)) return std::string("已启动修复脚本，请在弹出的终端窗口里按提示操作。");
  // The scripts ask their questions in the terminal: without one nothing would show them, so the
  // script is not started, and the user learns why and how to run it by hand.
  return error(
      fmt::format("未找到可用的终端程序（x-terminal-emulator、gnome-terminal、konsole、xfce4-terminal 或 "
                  "xterm），修复脚本没有运行。"
                  "请安装其中一个后重试，或在终端里手动运行：bash {}",
                  shell_word(script)));
}

}  // namespace ulmaro
