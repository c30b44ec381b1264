// The installed package's bridge program as a background process of its own ("doctor"), kept at
// the installed version. It outlives the application; the next start finds it through bridge.json.
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "base/files.hpp"
#include "base/json_file.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// bridge.json is a few dozen bytes; anything far larger is not a record of ours.
constexpr std::size_t kMaxBridgeInfoBytes = 64 * 1024;

// A command line is a few hundred bytes; one this long is no bridge of ours.
constexpr std::size_t kMaxCmdlineBytes = 256 * 1024;

}  // namespace

std::optional<BridgeInfo> read_bridge_info(const fs::path& file) {
  FileBytes bytes = read_file(file, kMaxBridgeInfoBytes);
  if (bytes.err != 0) return std::nullopt;
  auto doc = parse_json(bytes.bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto pid = doc->find("pid");
  if (pid == doc->end()) return std::nullopt;
  BridgeInfo info;
  if (pid->is_number_unsigned()) {
    auto v = pid->get<std::uint64_t>();
    if (v > 0xFFFFFFFFu) return std::nullopt;
    info.pid = static_cast<std::uint32_t>(v);
  } else if (pid->is_number_integer()) {
    auto v = pid->get<std::int64_t>();
    if (v < 0 || v > 0xFFFFFFFFll) return std::nullopt;
    info.pid = static_cast<std::uint32_t>(v);
  } else {
    return std::nullopt;
  }
  if (auto v = doc->find("version"); v != doc->end() && v->is_string()) info.version = v->get<std::string>();
  return info;
}

bool is_bridge_process(std::uint32_t pid, const fs::path& node, const fs::path& script) {
  if (pid == 0 || !process_is_alive(pid)) return false;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  struct stat st {};
  if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  // The program actually running, not what its command line claims.
  std::error_code ec;
  if (!fs::equivalent(proc / "exe", node, ec) || ec) return false;
  FileBytes cmdline = read_file(proc / "cmdline", kMaxCmdlineBytes);
  if (cmdline.err != 0) return false;
  // argv[0] NUL argv[1] NUL ...: the script is the first argument, exactly.
  std::string_view rest = cmdline.bytes;
  auto first = rest.find('\0');
  if (first == std::string_view::npos) return false;
  rest.remove_prefix(first + 1);
  return rest.substr(0, rest.find('\0')) == script.native();
}

void stop_bridge_process(std::uint32_t pid) {
  // An argument vector: the id is one argument, never shell text.
  ToolOptions options;
  options.out = ChildStdio::null();
  options.err = ChildStdio::null();
  (void)run_tool("kill", {"-TERM", std::to_string(pid)}, options);
}

Result<json> ensure_corvel_chrome_bridge(std::chrono::milliseconds poll) {
  const fs::path dir = ulmaro_chrome_dir();
  const fs::path script = dir / "src" / "cli.js";
  std::error_code ec;
  if (!fs::is_regular_file(script, ec))
    return json{{"ok", true}, {"reason", "not-installed"}, {"started", false}};
  auto node = bundled_node_binary();
  if (!node) return error("找不到内置 node");

  const std::string version = ulmaro_chrome_version(dir).value_or("0.0.0");
  const auto info = read_bridge_info(corvel_config_dir() / "chrome-bridge" / "bridge.json");
  if (info && process_is_alive(info->pid)) {
    // A pid from a file is only a claim: a reused or forged one (pid 1 when run as root) must
    // never be signalled, so only our node running the package's own script counts as the bridge.
    if (!is_bridge_process(info->pid, *node, script)) {
      log::info(log::gateway_module, "ensure_corvel_chrome_bridge: pid {} 不是本桥进程，按过期记录处理",
                info->pid);
    } else if (info->version == version) {
      return json{{"ok", true}, {"pid", info->pid}, {"reason", "already-running"}, {"started", false}};
    } else {
      log::info(log::gateway_module, "ensure_corvel_chrome_bridge: 桥版本 {} != {}，换代中（pid {}）",
                info->version.value_or("?"), version, info->pid);
      stop_bridge_process(info->pid);
      for (int check = 0; check < 10; ++check) {
        if (!process_is_alive(info->pid)) break;
        std::this_thread::sleep_for(poll);
      }
    }
  }

  // Only descriptors 0-2 (all on /dev/null) reach the bridge, which outlives us; the reaper
  // thread of spawn_detached waits for it so it never lingers as a zombie.
  SpawnOptions options;
  options.cwd = dir;
  auto pid = spawn_detached(node->string(), {script.string(), "doctor"}, options);
  if (!pid) {
    log::warn(log::gateway_module, "ensure_corvel_chrome_bridge: 起桥失败（不致命）: {}", pid.error());
    return json{{"error", pid.error()}, {"ok", false}, {"started", false}};
  }
  log::info(log::gateway_module, "ensure_corvel_chrome_bridge: 已通过 doctor 拉起桥（目录 {}）",
            dir.string());
  return json{{"dir", path_text(dir)}, {"ok", true}, {"started", true}};
}

}  // namespace ulmaro
