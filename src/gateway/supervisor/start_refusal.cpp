// Why the gateway started last did not come up, as its own output in gateway.log says, and
// whether a start with the same configuration would only be refused again.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>

#include "base/fd.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace fs = std::filesystem;

namespace ulmaro {

namespace {

// The gateway prints a refusal within a few lines; a log that grew more than this since the start
// is read from its end.
constexpr std::size_t kLogWindow = 256 * 1024;
// A reason is a line or two; the rest of a long validation list stays in the log.
constexpr std::size_t kReasonLimit = 600;

struct StartRecord {
  // What gateway.log held at the spawn: nothing before it is this start's gateway's.
  std::uint64_t log_offset = 0;
  // Until the spawn the log holds only earlier gateways' words.
  bool spawned = false;
  // openclaw.json before the migration and at the spawn (the doctor may rewrite it in between).
  std::string before_migration, at_spawn;
  std::optional<std::string> refusal;
  // The gateway process of this start (spawned, or found starting), once known.
  std::optional<pid_t> pid;
};

std::mutex record_lock;
std::optional<StartRecord> last_start;
// Kept past forget_gateway_refusal: the gateway found running is still the one spawned then.
std::optional<std::string> spawned_plugin;

fs::path gateway_log_path() { return corvel_config_dir() / "logs" / "gateway.log"; }

std::uint64_t file_size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  return ec ? 0 : size;
}

// What the runtime's gateway is given: its configuration and the runtime itself.
std::string start_fingerprint() {
  JsonFile f = read_openclaw_json();
  std::string out = f.ok() ? f.value.dump() : std::to_string(f.status) + f.error;
  // Appended piece by piece: `"\n" + temporary` trips GCC 12's -Wrestrict false positive at -O2.
  if (auto rt = bundled_runtime_dir()) {
    out += '\n';
    out += rt->string();
  }
  out += '\n';
  out += bundled_openclaw_version();
  // The WeCom channel exists only with its plugin: putting the plugin back (or taking it away) changes
  // what the gateway accepts.
  out += '\n';
  out += wecom_plugin_stamp();
  return out;
}

// The bytes the gateway appended since `offset`, at most the last kLogWindow of them.
std::string read_log_since(std::uint64_t offset) {
  Fd fd(::open(gateway_log_path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return {};
  const std::uint64_t size = file_size_or_zero(gateway_log_path());
  if (size <= offset) return {};
  std::uint64_t from = size - offset > kLogWindow ? size - kLogWindow : offset;
  std::string out(static_cast<std::size_t>(size - from), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(from + got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return lossy_utf8(out);
}

// "2026-12-15T09:53:21.650+00:00 [gateway] text" → "text".
std::string_view without_stamp(std::string_view line) {
  if (line.size() > 20 && line[4] == '-' && line[10] == 'T') {
    auto space = line.find(' ');
    if (space != std::string_view::npos) line.remove_prefix(space + 1);
    if (line.starts_with('[')) {
      auto close = line.find("] ");
      if (close != std::string_view::npos) line.remove_prefix(close + 2);
    }
  }
  return line;
}

bool stamped(std::string_view line) { return line.size() > 20 && line[4] == '-' && line[10] == 'T'; }

// Whether a socket holds the gateway's port on loopback, listening or only bound: asked by binding it
// the way the gateway's listen does (address reuse on, so connections of an ended gateway still
// waiting out their close count as free). Nothing connects, so a holder that answers nothing cannot
// stall the question. Nothing when the bind fails for another reason.
std::optional<bool> gateway_port_held() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  const int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(supervisor_settings().port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return false;
  if (errno == EADDRINUSE) return true;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> gateway_refusal_in_log(std::string_view log) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < log.size();) {
    auto nl = log.find('\n', start);
    auto end = nl == std::string_view::npos ? log.size() : nl;
    lines.push_back(trim_unicode_space(log.substr(start, end - start)));
    start = end + 1;
  }
  // The last refusal counts: an earlier one may belong to a start that was replaced.
  for (std::size_t i = lines.size(); i-- > 0;) {
    std::string_view text = without_stamp(lines[i]);
    constexpr std::string_view failed = "Gateway failed to start: ";
    if (text.starts_with(failed)) {
      // The reason without the file's path (always openclaw.json), which would fill the little room a
      // reason gets on the screen; the validation lines that follow name the key; the advice after them
      // is the command line's.
      std::string reason(text.substr(failed.size()));
      constexpr std::string_view at = "Invalid config at ";
      if (reason.starts_with(at)) {
        auto colon = reason.find(": ", at.size());
        reason = "Invalid config:" + (colon == std::string::npos ? std::string() : reason.substr(colon + 1));
      }
      for (std::size_t j = i + 1; j < lines.size() && !stamped(lines[j]); ++j) {
        if (lines[j].empty() || lines[j].starts_with("Run ") || lines[j].starts_with("If ")) break;
        reason += " ";
        reason += lines[j];
      }
      return std::string(utf8_prefix(reason, kReasonLimit));
    }
    // What its command line prints for any failure before the gateway runs ("[openclaw] Could not start
    // the CLI.", then the reason).
    constexpr std::string_view cli_reason = "[openclaw] Reason: ";
    if (text.starts_with(cli_reason))
      return std::string(utf8_prefix(text.substr(cli_reason.size()), kReasonLimit));
    if (text.find("refusing to report the gateway ready") != std::string_view::npos)
      return std::string(utf8_prefix(text, kReasonLimit));
  }
  return std::nullopt;
}

void note_gateway_migration_start() {
  std::lock_guard lk(record_lock);
  last_start = StartRecord{};
  last_start->before_migration = start_fingerprint();
}

void note_gateway_spawn() {
  std::lock_guard lk(record_lock);
  if (!last_start) last_start = StartRecord{};
  last_start->log_offset = file_size_or_zero(gateway_log_path());
  last_start->spawned = true;
  last_start->at_spawn = start_fingerprint();
  last_start->refusal.reset();
  spawned_plugin = wecom_plugin_stamp();
}

void note_gateway_pid(pid_t pid) {
  std::lock_guard lk(record_lock);
  if (last_start) last_start->pid = pid;
}

void note_gateway_found_starting(pid_t pid) {
  std::lock_guard lk(record_lock);
  // What it was given is what the files hold now, as far as anyone can tell: an in-process restart
  // reads them again.
  last_start = StartRecord{};
  last_start->log_offset = file_size_or_zero(gateway_log_path());
  last_start->spawned = true;
  last_start->at_spawn = last_start->before_migration = start_fingerprint();
  last_start->pid = pid;
}

std::optional<pid_t> refused_gateway_pid() {
  if (!gateway_start_refusal()) return std::nullopt;
  std::lock_guard lk(record_lock);
  return last_start ? last_start->pid : std::nullopt;
}

std::string wecom_plugin_stamp() {
  auto plugin = bundled_wecom_plugin_dir();
  if (!plugin) return {};
  std::error_code ec;
  auto changed = fs::last_write_time(*plugin / "openclaw.plugin.json", ec);
  return plugin->string() + '@' + std::to_string(ec ? 0 : changed.time_since_epoch().count());
}

std::optional<std::string> spawned_wecom_plugin_stamp() {
  std::lock_guard lk(record_lock);
  return spawned_plugin;
}

void forget_gateway_refusal() {
  std::lock_guard lk(record_lock);
  last_start.reset();
}

std::string gateway_start_inputs() { return start_fingerprint(); }

std::optional<std::string> gateway_start_refusal() {
  std::lock_guard lk(record_lock);
  if (!last_start || !last_start->spawned) return std::nullopt;
  if (!last_start->refusal) {
    last_start->refusal = gateway_refusal_in_log(read_log_since(last_start->log_offset));
    if (last_start->refusal)
      log::warn(log::gateway_module, "gateway refused to start: {}", *last_start->refusal);
  }
  return last_start->refusal;
}

bool refusal_passes(std::string_view reason) {
  // Only a configuration the gateway cannot validate is refused again for the same inputs; a port,
  // lock or state folder still held, a database lease, a plugin check that needs the network and a
  // start that asks to be made again all depend on more than openclaw.json.
  return !reason.starts_with("Invalid config");
}

bool refusal_asks_start_now(std::string_view reason) {
  // "OpenClaw plugin migration inputs changed during startup convergence; …", "OpenClaw startup
  // migrations were skipped because the selected config changed during startup; …", "OpenClaw config
  // identity changed while persisting the refreshed plugin registry; …"
  return reason.find("changed during startup") != std::string_view::npos ||
         reason.find("identity changed while") != std::string_view::npos;
}

std::optional<bool> refusal_holder_present(std::string_view reason) {
  // "another gateway instance is already listening on ws://127.0.0.1:18789", the gateway's words for
  // any socket on the port, also one only bound.
  if (reason.find("already listening") != std::string_view::npos) return gateway_port_held();
  // "gateway already running (pid 4242); lock timeout after 5000ms", "… locked by doctor (pid 77) …"
  constexpr std::string_view pid_mark = "(pid ";
  auto at = reason.find(pid_mark);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view digits = reason.substr(at + pid_mark.size());
  digits = digits.substr(0, digits.find(')'));
  int pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  // Only asked whether it exists: signal 0 is never delivered.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::optional<std::string> refused_again() {
  std::lock_guard lk(record_lock);
  if (!last_start || !last_start->refusal || refusal_passes(*last_start->refusal)) return std::nullopt;
  const std::string now = start_fingerprint();
  if (now != last_start->before_migration && now != last_start->at_spawn) return std::nullopt;
  return last_start->refusal;
}

}  // namespace ulmaro
