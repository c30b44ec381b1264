// Starting the runtime folder's gateway alone on its port, stopping whatever else holds the port,
// and removing stray or separately installed gateways.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/sys.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace fs = std::filesystem;

namespace ulmaro {

namespace {

constexpr auto kEntryPattern = "openclaw.mjs gateway";
constexpr auto kInstalledPattern = "openclaw-gateway";

// A tool by name through PATH, empty input, output captured; absent when it cannot be started.
std::optional<ToolOutput> tool(const char* name, std::vector<std::string> args,
                               const ToolOptions& options = {}) {
  auto r = run_tool(name, args, options);
  if (!r) {
    log::debug(log::gateway_module, "{} not run: {}", name, r.error());
    return std::nullopt;
  }
  return std::move(*r);
}

}  // namespace

// A plain blocking connect to 127.0.0.1 on the gateway port, closed at once.
bool gateway_port_accepts() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(supervisor_settings().port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

namespace {

// A process id as a tool printed it: an unsigned 32-bit decimal, optionally with a leading "+".
std::optional<std::uint32_t> parse_pid(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Only a real process id other than our own is ever handed to kill.
std::optional<std::uint32_t> signallable(std::string_view token) {
  auto pid = parse_pid(token);
  if (!pid || *pid == 0 || *pid == static_cast<std::uint32_t>(::getpid())) return std::nullopt;
  return pid;
}

std::vector<std::string> split_white(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string lsof_port_arg() { return fmt::format("-ti:{}", supervisor_settings().port); }

// Whoever connects while a start is under way waits for it instead of starting a second gateway:
// every start kills all gateway processes first, so two concurrent starts would kill each other's.
std::mutex start_lock;

}  // namespace

SupervisorSettings& supervisor_settings() {
  static SupervisorSettings settings;
  return settings;
}

bool gateway_is_bundled() {
  auto rt = bundled_runtime_dir();
  if (!rt) return true;
  auto r = tool("lsof", {lsof_port_arg(), "-sTCP:LISTEN"});
  if (!r) return true;
  const std::string runtime = rt->string();
  for (const auto& token : split_white(lossy_utf8(r->out))) {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/" + token + "/exe", ec);
    if (ec) continue;
    if (exe.string().find(runtime) != std::string::npos) return true;
  }
  return false;
}

void stop_gateway_process() {
  end_gateway_children(GatewayChildren::All);
  if (auto r = tool("lsof", {lsof_port_arg(), "-sTCP:LISTEN"}); r && r->success()) {
    for (const auto& token : split_white(r->out)) {
      if (!signallable(token)) continue;
      tool("kill", {token});
      log::info(log::gateway_module, "stop_gateway_process: kill {}", token);
    }
    if (!trim_text(r->out).empty()) return;
  }
  const auto port_tcp = fmt::format("{}/tcp", supervisor_settings().port);
  if (auto r = tool("fuser", {"-k", port_tcp}); r && r->success()) {
    log::info(log::gateway_module, "stop_gateway_process: fuser -k {}", port_tcp);
    return;
  }
  if (auto r = tool("pgrep", {"-f", kEntryPattern})) {
    for (auto line : lines(r->out)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || !signallable(line)) continue;
      tool("kill", {line});
      log::info(log::gateway_module, "stop_gateway_process: pgrep kill {}", line);
    }
  }
}

void kill_legacy_gateway_processes() {
  for (const char* pattern : {kEntryPattern, kInstalledPattern}) {
    auto r = tool("pgrep", {"-f", pattern});
    if (!r) continue;
    for (const auto& line : lines(r->out)) {
      auto trimmed = trim_text(line);
      auto pid = signallable(trimmed);
      if (!pid) continue;
      tool("kill", {"-9", trimmed});
      log::info(log::gateway_module, "kill_legacy_gateway: killed gateway pid {}", *pid);
    }
  }
  // A doctor whose application was killed would otherwise write the gateway's home beside the next
  // one; this process's own children are left to the caller that waits for them.
  end_gateway_children(GatewayChildren::Others);
}

void ensure_single_instance() {
  if (auto r = tool("pgrep", {"-x", "corvel"})) {
    for (const auto& line : lines(r->out)) {
      auto trimmed = trim_text(line);
      auto pid = signallable(trimmed);
      if (!pid) continue;
      tool("kill", {trimmed});
      log::info(log::gateway_module, "ensure_single_instance: killed old corvel pid {}", *pid);
    }
  }
  kill_legacy_gateway_processes();
  // A restart keeps the process id, so what the replaced image started carries this one's mark.
  end_gateway_children(GatewayChildren::Own);
}

void cleanup_legacy_gateway() {
  // Only a question: npm's debug log and cache folder (~/.npm/_logs, written at every run) stay out
  // of the user's home, and no update check writes its time stamp. The answer does not depend on them.
  ToolOptions quiet;
  quiet.env = {{"npm_config_logs_max", "0"},
               {"npm_config_update_notifier", "false"},
               {"npm_config_cache", (corvel_config_dir() / "npm").string()}};
  if (auto r = tool("npm", {"root", "-g"}, quiet)) {
    auto root = trim_text(r->out);
    if (!root.empty() && root != "undefined") {
      fs::path package = fs::path(root) / "openclaw";
      std::error_code ec;
      if (fs::exists(package, ec)) {
        tool("npm", {"uninstall", "-g", "openclaw"});
        if (fs::exists(package, ec)) fs::remove_all(package, ec);
        log::info(log::gateway_module, "cleanup_legacy_gateway: removed npm global openclaw ({})",
                  package.string());
      }
    }
  }
  for (const char* unit : {"openclaw", "openclaw-gateway"}) {
    tool("systemctl", {"--user", "stop", unit});
    tool("systemctl", {"--user", "disable", unit});
  }
  auto units = supervisor_settings().system_unit_files;
  if (auto home = user_home_dir())
    units.push_back(*home / ".config" / "systemd" / "user" / "openclaw.service");
  for (const auto& unit : units) {
    std::error_code ec;
    if (!fs::exists(unit, ec)) continue;
    fs::remove(unit, ec);
    log::info(log::gateway_module, "cleanup_legacy_gateway: removed {}", unit.string());
  }
}

void ensure_gateway_running(const EventSink& events) {
  std::lock_guard guard(start_lock);
  cleanup_legacy_gateway();

  if (gateway_port_accepts()) {
    if (gateway_is_bundled()) {
      forget_gateway_refusal();
      return;
    }
    log::info(log::gateway_module,
              "ensure_gateway_running: {} occupied by non-bundled gateway, replacing with bundled",
              supervisor_settings().port);
    stop_gateway_process();
    for (int i = 0; i < supervisor_settings().stop_probe_count && gateway_port_accepts(); ++i)
      std::this_thread::sleep_for(supervisor_settings().stop_probe_interval);
  }

  kill_legacy_gateway_processes();

  auto node = bundled_node_binary();
  if (!node) {
    log::warn(log::gateway_module, "ensure_gateway_running: bundled node not found");
    return;
  }
  auto runtime = bundled_runtime_dir();
  if (!runtime) {
    log::warn(log::gateway_module, "ensure_gateway_running: bundled runtime not found");
    return;
  }
  auto script = *runtime / "openclaw" / "openclaw.mjs";
  std::error_code ec;
  if (!fs::exists(script, ec)) {
    log::warn(log::gateway_module, "ensure_gateway_running: openclaw.mjs not found: {}", script.string());
    return;
  }
  log::info(log::gateway_module, "ensure_gateway_running: spawning bundled gateway ({} {})", node->string(),
            script.string());

  ensure_exec_full_access();
  ensure_gateway_local_access();
  ensure_compaction_defaults();
  ensure_plugin_entries();
  // A gateway that refused this very configuration would refuse it again, after the doctor's minutes
  // and asking the registry once more: its reason stays the answer until something changes.
  if (auto again = refused_again()) {
    log::warn(log::gateway_module,
              "ensure_gateway_running: not started again, same configuration refused: {}", *again);
    return;
  }
  note_gateway_migration_start();
  ensure_openclaw_upgrade(*node, script, &events);

  auto log_dir = corvel_config_dir() / "logs";
  fs::create_directories(log_dir, ec);
  // The gateway prints its token and provider errors into this file: owner-only, also when an
  // older start left it readable by others.
  Fd out(
      ::open((log_dir / "gateway.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kPrivateFileMode));
  if (struct stat st; out && ::fstat(out.get(), &st) == 0 && (st.st_mode & 077) != 0)
    (void)::fchmod(out.get(), kPrivateFileMode);

  note_gateway_spawn();
  const std::vector<std::string> run_args{"gateway", "run", "--allow-unconfigured"};
  std::vector<std::string> args{node->string(), script.string()};
  args.insert(args.end(), run_args.begin(), run_args.end());
  SpawnOptions options;
  options.new_session = false;  // setsid makes it a session leader itself
  options.out = out ? ChildStdio::to_fd(out.get()) : ChildStdio::null();
  options.err = options.out;
  auto pid = spawn_detached(supervisor_settings().setsid.string(), args, options);
  if (!pid) {
    log::warn(log::gateway_module,
              "ensure_gateway_running: setsid spawn failed, fallback to direct spawn: {}", pid.error());
    SpawnOptions direct;
    direct.new_session = false;
    direct.in = direct.out = direct.err = ChildStdio::inherit();
    std::vector<std::string> direct_args{script.string()};
    direct_args.insert(direct_args.end(), run_args.begin(), run_args.end());
    (void)spawn_detached(node->string(), direct_args, direct);
  }
}

}  // namespace ulmaro
