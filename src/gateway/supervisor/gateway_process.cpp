// Starting the runtime folder's gateway alone on its port, stopping whatever else holds the port,
// and removing stray or separately installed gateways.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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
#include "gateway/supervisor/stopping.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace fs = std::filesystem;

namespace ulmaro {

namespace {

constexpr auto kEntryPattern = "openclaw.mjs gateway";
constexpr auto kInstalledPattern = "openclaw-gateway";
// The name the gateway gives its process once it runs (its command line then reads only that), and
// the entry script a gateway is started from.
constexpr std::string_view kGatewayTitle = "openclaw-gateway";
constexpr std::string_view kEntryScript = "openclaw.mjs";
// A command line is a few hundred bytes; one of many KiB is no gateway's.
constexpr std::size_t kMaxCommandLine = 256u << 10;
// The gateway's liveness path: 200 while its HTTP server serves, token or not.
constexpr std::string_view kHealthRequest =
    "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
// Its status line comes first; what follows is not read.
constexpr std::size_t kMaxHealthHead = 1024;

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

bool gateway_answers_health(std::chrono::milliseconds limit, std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Until the deadline: whether the socket became ready for `events`.
  auto wait_for = [&](int fd, short events) {
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, events, 0};
      int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  };
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS || !wait_for(fd.get(), POLLOUT)) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  // A fresh socket's send buffer takes the whole request at once.
  if (::send(fd.get(), kHealthRequest.data(), kHealthRequest.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(kHealthRequest.size()))
    return false;
  std::string head;
  while (head.find("\r\n") == std::string::npos && head.size() < kMaxHealthHead) {
    if (!wait_for(fd.get(), POLLIN)) return false;
    char buf[256];
    ssize_t n = ::recv(fd.get(), buf, std::min(sizeof buf, kMaxHealthHead - head.size()), 0);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    head.append(buf, static_cast<std::size_t>(n));
  }
  // "HTTP/1.1 200 OK"
  auto line = std::string_view(head).substr(0, head.find("\r\n"));
  return line.starts_with("HTTP/1.") && line.size() >= 12 && line.substr(8, 4) == " 200" &&
         (line.size() == 12 || line[12] == ' ');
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

// A process's arguments as the process table shows them; nothing once it has ended.
std::optional<std::vector<std::string>> command_line(pid_t pid) {
  auto r = read_file(supervisor_settings().proc / std::to_string(pid) / "cmdline", kMaxCommandLine);
  if (r.err != 0) return std::nullopt;
  std::vector<std::string> args;
  std::string_view rest = r.bytes;
  while (!rest.empty()) {
    auto end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return args;
}

// Whether a command line is a gateway's: a program that names itself the gateway (as the gateway's
// own process title does, its command line then "openclaw-gateway" and padding), or an interpreter
// running the entry script's gateway command itself ("gateway", "gateway run", "gateway --port …"),
// not one of its other commands ("gateway call …", "gateway status").
bool gateway_command_line(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  if (fs::path(args[0]).filename() == kGatewayTitle) return true;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (fs::path(args[i]).filename() == kEntryScript) {
      if (args[i + 1] != "gateway") return false;
      if (i + 2 == args.size()) return true;
      const std::string& next = args[i + 2];
      return next.empty() || next == "run" || next.starts_with("-");
    }
  }
  return false;
}

// The lines of pgrep's output whose process runs a gateway; whatever else the pattern found (a
// program reading a file named after the gateway, a user's own "openclaw gateway call …") is left
// alone.
std::vector<std::string> gateways_only(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    auto token = trim_text(line);
    auto pid = parse_pid(token);
    if (!pid || *pid == 0) continue;
    auto args = command_line(static_cast<pid_t>(*pid));
    if (args && gateway_command_line(*args)) {
      out.push_back(line);
    } else if (args && !args->empty()) {
      // Only the program: a user's arguments may hold a token.
      log::debug(log::gateway_module, "pid {} left alone, not a gateway ({})", *pid,
                 lossy_utf8(fs::path((*args)[0]).filename().string()));
    }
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

namespace {

// Whether a process's program lies in the runtime folder.
bool runs_from(pid_t pid, const fs::path& runtime) {
  std::error_code ec;
  auto exe = fs::read_symlink(supervisor_settings().proc / std::to_string(pid) / "exe", ec);
  return !ec && exe.string().find(runtime.string()) != std::string::npos;
}

// The processes listening on the gateway port whose program lies in the runtime folder; nothing when
// lsof cannot be run.
std::optional<std::vector<pid_t>> bundled_listeners(const fs::path& runtime) {
  auto r = tool("lsof", {lsof_port_arg(), "-sTCP:LISTEN"});
  if (!r) return std::nullopt;
  std::vector<pid_t> out;
  for (const auto& token : split_white(lossy_utf8(r->out)))
    if (auto pid = parse_pid(token); pid && *pid > 0 && runs_from(static_cast<pid_t>(*pid), runtime))
      out.push_back(static_cast<pid_t>(*pid));
  return out;
}

// The runtime's gateways that run, for a caller that found nothing listening on the port: a gateway
// restarting itself in its own process (on a change of its channels or configuration it closes its port
// until it is up again), or one another process of ours just started. Neither is to be stopped: each
// comes back by itself. One stopped by a signal never would, and one whose start this process saw
// refused is on its way out; nothing when the tools cannot tell.
std::vector<pid_t> starting_runtime_gateways(const fs::path& runtime) {
  std::vector<pid_t> out;
  const auto refused = refused_gateway_pid();
  for (const char* pattern : {kEntryPattern, kInstalledPattern}) {
    auto r = tool("pgrep", {"-f", pattern});
    if (!r) continue;
    for (const auto& line : gateways_only(lines(r->out))) {
      auto pid = signallable(trim_text(line));
      if (!pid) continue;
      const auto id = static_cast<pid_t>(*pid);
      auto stat = running_process(id);
      if (!stat || stat->stopped || id == refused || !runs_from(id, runtime) ||
          std::find(out.begin(), out.end(), id) != out.end())
        continue;
      out.push_back(id);
    }
  }
  return out;
}

// A launcher may start the gateway as its child: stopping either stops the gateway. `pid` belongs to
// a listener's line when it is one of `listeners`, one of their ancestors or one of their descendants.
bool in_line_of(pid_t pid, const std::vector<pid_t>& listeners) {
  auto listed = [&](pid_t p) { return std::find(listeners.begin(), listeners.end(), p) != listeners.end(); };
  constexpr int kMaxDepth = 64;
  pid_t up = pid;
  for (int i = 0; i < kMaxDepth && up > 1; ++i) {
    if (listed(up)) return true;
    auto stat = running_process(up);
    if (!stat) break;
    up = stat->parent;
  }
  for (pid_t listener : listeners) {
    up = listener;
    for (int i = 0; i < kMaxDepth && up > 1; ++i) {
      auto stat = running_process(up);
      if (!stat) break;
      up = stat->parent;
      if (up == pid) return true;
    }
  }
  return false;
}

// SIGTERM through "kill" with each id as read, a grace, then "kill -9" to what still runs; `who`
// names the caller in the log lines, `term_line` the line logged for each SIGTERM.
void stop_by_kill_tool(const std::vector<StopTarget>& targets, std::string_view who,
                       std::string_view term_line) {
  stop_cleanly(
      targets,
      [&](const StopTarget& t) {
        tool("kill", {t.token});
        log::info(log::gateway_module, "{}: {} {}", who, term_line, t.token);
        // A stopped process keeps the SIGTERM pending: continued, it ends as it would running, its
        // boot finished cleanly, instead of being killed once the grace is over.
        if (stopped_by_signal(t)) {
          tool("kill", {"-CONT", t.token});
          log::info(log::gateway_module, "{}: pid {} was stopped, continued so that it ends", who, t.token);
        }
      },
      [&](const StopTarget& t) {
        tool("kill", {"-9", t.token});
        log::warn(log::gateway_module, "{}: pid {} still running {} ms after SIGTERM, killed", who, t.token,
                  supervisor_settings().stop_grace.count());
      });
}

// The ids a tool printed that may be signalled, each once, in order.
std::vector<StopTarget> targets_in(const std::vector<std::string>& tokens,
                                   const std::vector<pid_t>& keep = {}, std::string_view kept_as = {}) {
  std::vector<StopTarget> out;
  for (auto token : tokens) {
    token = std::string(trim_text(token));
    // fuser marks how a process uses the file after its id.
    while (!token.empty() && std::isalpha(static_cast<unsigned char>(token.back()))) token.pop_back();
    auto pid = signallable(token);
    if (!pid) continue;
    const auto id = static_cast<pid_t>(*pid);
    if (std::any_of(out.begin(), out.end(), [&](const StopTarget& t) { return t.pid == id; })) continue;
    if (!keep.empty() && in_line_of(id, keep)) {
      log::info(log::gateway_module, "kill_legacy_gateway: kept the runtime's {} pid {}", kept_as, id);
      continue;
    }
    out.push_back(stop_target(token, id));
  }
  return out;
}

}  // namespace

bool gateway_is_bundled() {
  auto rt = bundled_runtime_dir();
  if (!rt) return true;
  auto listeners = bundled_listeners(*rt);
  return !listeners || !listeners->empty();
}

std::optional<std::string> gateway_process_identity() {
  auto r = tool("lsof", {lsof_port_arg(), "-sTCP:LISTEN"});
  if (!r || !r->success()) return std::nullopt;
  std::vector<pid_t> pids;
  for (const auto& token : split_white(lossy_utf8(r->out)))
    if (auto pid = parse_pid(token); pid && *pid > 0) pids.push_back(static_cast<pid_t>(*pid));
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  if (pids.empty()) return std::nullopt;
  // A process id is used again, by a later process or after a reboot: its start tick and the boot's
  // id make it one process's.
  auto boot = read_file(supervisor_settings().proc / "sys/kernel/random/boot_id", 64);
  std::string out(trim_text(boot.err == 0 ? boot.bytes : std::string()));
  for (pid_t pid : pids) {
    auto stat = running_process(pid);
    if (!stat) return std::nullopt;
    out += fmt::format(" {}@{}", pid, stat->start);
  }
  return out;
}

void stop_gateway_process() {
  end_gateway_children(GatewayChildren::All);
  if (auto r = tool("lsof", {lsof_port_arg(), "-sTCP:LISTEN"}); r && r->success()) {
    stop_by_kill_tool(targets_in(split_white(r->out)), "stop_gateway_process", "kill");
    if (!trim_text(r->out).empty()) return;
  }
  // Whatever holds a socket on the port, listed first so that it gets the same SIGTERM and grace.
  const auto port_tcp = fmt::format("{}/tcp", supervisor_settings().port);
  if (auto r = tool("fuser", {port_tcp}); r && r->success()) {
    stop_by_kill_tool(targets_in(split_white(r->out)), "stop_gateway_process", "fuser " + port_tcp + " kill");
    return;
  }
  if (auto r = tool("pgrep", {"-f", kEntryPattern}))
    stop_by_kill_tool(targets_in(gateways_only(lines(r->out))), "stop_gateway_process", "pgrep kill");
}

bool stop_hung_gateway() {
  auto rt = bundled_runtime_dir();
  if (!rt) return false;
  auto listeners = bundled_listeners(*rt);
  if (!listeners || listeners->empty()) return false;
  std::vector<std::string> tokens;
  for (pid_t pid : *listeners) tokens.push_back(std::to_string(pid));
  stop_by_kill_tool(targets_in(tokens), "stop_hung_gateway", "kill");
  return true;
}

void stop_hung_process(const StopTarget& target) { stop_by_kill_tool({target}, "stop_hung_process", "kill"); }

void kill_legacy_gateway_processes(KeepGateway keep) {
  std::vector<pid_t> kept;
  std::vector<std::string> listed;
  const auto rt = keep == KeepGateway::Runtime ? bundled_runtime_dir() : std::nullopt;
  if (rt) kept = bundled_listeners(*rt).value_or(std::vector<pid_t>{});
  std::string_view kept_as = "listening gateway";
  // One whose event loop is stopped still accepts connections from the kernel's backlog and answers
  // nothing: it is kept only when it answers, and else stopped with the others, listed whatever its
  // command line.
  if (!kept.empty() &&
      !gateway_answers_health(supervisor_settings().health_time_limit, supervisor_settings().port)) {
    for (pid_t pid : kept) {
      log::warn(log::gateway_module,
                "kill_legacy_gateway: the runtime's listening gateway pid {} did not answer its health "
                "check within {} ms, stopping it",
                pid, supervisor_settings().health_time_limit.count());
      listed.push_back(std::to_string(pid));
    }
    kept.clear();
  } else if (rt && kept.empty() && !gateway_port_accepts()) {
    // Nothing listens: one on its way up (or restarting itself) is waited for by the next connect.
    kept = starting_runtime_gateways(*rt);
    kept_as = "gateway running without listening yet,";
  }
  for (const char* pattern : {kEntryPattern, kInstalledPattern})
    if (auto r = tool("pgrep", {"-f", pattern}))
      for (auto& line : gateways_only(lines(r->out))) listed.push_back(std::move(line));
  stop_by_kill_tool(targets_in(listed, kept, kept_as), "kill_legacy_gateway", "stopping gateway pid");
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
  // The runtime's gateway listening on its port (or on its way up) is what the next connect would
  // start: stopping it only costs its channels a restart, unless its version's migration is still to run,
  // which needs a start of its own. Any other gateway would run beside it.
  kill_legacy_gateway_processes(openclaw_migration_due() ? KeepGateway::None : KeepGateway::Runtime);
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

std::optional<StartedGateway> ensure_gateway_running(const EventSink& events) {
  std::lock_guard guard(start_lock);
  cleanup_legacy_gateway();
  // Before the migration below, which would make an agent of a deleted one's folder again.
  finish_interrupted_agent_deletions();

  if (gateway_port_accepts()) {
    if (gateway_is_bundled()) {
      forget_gateway_refusal();
      // The fix-ups below are for a spawn; this one is for the gateway kept: an agent it deleted while
      // the application was gone (killed before the answer) left the agent's WeCom accounts on.
      if (auto off = switch_off_wecom_accounts_without_agent("ensure_gateway_running"); !off)
        log::warn(log::gateway_module,
                  "ensure_gateway_running: WeCom accounts without their agent not switched off: {}",
                  off.error());
      return std::nullopt;
    }
    log::info(log::gateway_module,
              "ensure_gateway_running: {} occupied by non-bundled gateway, replacing with bundled",
              supervisor_settings().port);
    stop_gateway_process();
    for (int i = 0; i < supervisor_settings().stop_probe_count && gateway_port_accepts(); ++i)
      std::this_thread::sleep_for(supervisor_settings().stop_probe_interval);
  }

  // Stopped, a gateway restarting itself (the gateway counts a stop before it is ready as an unclean
  // boot) or the one another process of ours just started would only be started again; each listens
  // within the caller's start wait, and one that does not is replaced there.
  if (auto rt = bundled_runtime_dir()) {
    const auto starting = starting_runtime_gateways(*rt);
    if (!starting.empty()) {
      log::info(log::gateway_module,
                "ensure_gateway_running: the runtime's gateway pid {} runs without listening yet "
                "(restarting itself, or just started); waiting for it",
                starting.front());
      note_gateway_found_starting(starting.front());
      return StartedGateway{starting.front(), false};
    }
  }

  kill_legacy_gateway_processes(KeepGateway::None);

  auto node = bundled_node_binary();
  if (!node) {
    log::warn(log::gateway_module, "ensure_gateway_running: bundled node not found");
    return std::nullopt;
  }
  auto runtime = bundled_runtime_dir();
  if (!runtime) {
    log::warn(log::gateway_module, "ensure_gateway_running: bundled runtime not found");
    return std::nullopt;
  }
  auto script = *runtime / "openclaw" / "openclaw.mjs";
  std::error_code ec;
  if (!fs::exists(script, ec)) {
    log::warn(log::gateway_module, "ensure_gateway_running: openclaw.mjs not found: {}", script.string());
    return std::nullopt;
  }
  log::info(log::gateway_module, "ensure_gateway_running: spawning bundled gateway ({} {})", node->string(),
            script.string());

  // No gateway runs now: what the last one left and no later one gets over.
  remove_stale_config_lock();
  set_aside_unusable_agent_databases(*node);
  ensure_exec_full_access();
  ensure_gateway_local_access();
  ensure_compaction_defaults();
  ensure_plugin_entries();
  // A gateway that refused this very configuration would refuse it again, after the doctor's minutes
  // and asking the registry once more: its reason stays the answer until something changes.
  if (auto again = refused_again()) {
    log::warn(log::gateway_module,
              "ensure_gateway_running: not started again, same configuration refused: {}", *again);
    return std::nullopt;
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
  // setsid runs the gateway in its own process (it forks only when started as a group leader, which
  // a child of ours is not): the id is the gateway's.
  auto pid = spawn_detached(supervisor_settings().setsid.string(), args, options);
  if (!pid) {
    log::warn(log::gateway_module,
              "ensure_gateway_running: setsid spawn failed, fallback to direct spawn: {}", pid.error());
    SpawnOptions direct;
    direct.new_session = false;
    direct.in = direct.out = direct.err = ChildStdio::inherit();
    std::vector<std::string> direct_args{script.string()};
    direct_args.insert(direct_args.end(), run_args.begin(), run_args.end());
    pid = spawn_detached(node->string(), direct_args, direct);
  }
  if (!pid) return std::nullopt;
  note_gateway_pid(*pid);
  return StartedGateway{*pid, true};
}

}  // namespace ulmaro
