// Where the runtime folder, its interpreter and the gateway launcher are, the environment of a
// gateway command-line child, process liveness and folder copies.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/sys.hpp"
#include "base/text.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace fs = std::filesystem;

namespace ulmaro {

namespace {

// The error_code overload turns a failed check, such as a permission error, into false instead of
// an exception.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}
// Like path_exists, a folder that cannot be checked counts as absent rather than throwing.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// <exe dir>/<leaf>, then <exe dir>/../lib/<installation name>/<leaf>.
std::vector<fs::path> beside_executable(const fs::path& exe, const char* leaf) {
  std::vector<fs::path> out;
  // A bare file name has no folder to look beside, so no candidates are returned and first_dir
  // answers nothing.
  if (!exe.has_parent_path()) return out;
  fs::path dir = exe.parent_path();
  out.push_back(dir / leaf);
  auto name = installation_name(exe);
  // For /usr/bin/ulmaro-cmd the candidates are /usr/bin/runtime, then /usr/lib/ulmaro/runtime. The
  // lib candidate is skipped for an executable directly under the root, and when the installation
  // name is not valid UTF-8.
  if (dir.has_parent_path() && dir != dir.root_path() && is_utf8(name))
    out.push_back(dir.parent_path() / "lib" / name / leaf);
  return out;
}

// Order decides: the first candidate that is a folder wins, so a folder beside the executable
// hides the one under lib.
std::optional<fs::path> first_dir(const std::vector<fs::path>& candidates) {
  for (const auto& c : candidates)
    if (is_dir(c)) return c;
  return std::nullopt;
}

// Runs a shell with the "which" command text; the trimmed output, when it names an existing path.
std::optional<fs::path> shell_lookup(const std::string& shell, std::vector<std::string> args) {
  // The command text is the last argument, after "-c" or "-l -c". The "|| echo ''" makes a failed
  // lookup still exit successfully, with output that trims to empty and is rejected below.
  args.push_back("which openclaw 2>/dev/null || echo ''");
  auto r = run_tool(shell, args);
  if (!r) return std::nullopt;
  auto text = trim_text(r->out);
  // Output that names no existing path, such as an alias description, is dropped.
  if (text.empty() || !path_exists(text)) return std::nullopt;
  return fs::path(text);
}

// Answers the first entry of `dir` under which `rel` exists. Entries come in the file system's
// iteration order, not sorted by version.
std::optional<fs::path> first_in_entries(const fs::path& dir, const char* rel) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  // increment(ec) reports an iteration error through ec instead of throwing; the scan then stops
  // with what it found so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto p = it->path() / rel;
    if (path_exists(p)) return p;
  }
  return std::nullopt;
}

}  // namespace

std::string installation_name(const fs::path& exe) {
  auto name = exe.filename().string();
  // The headless driver is the application without its window: one installation, one runtime.
  if (name == "ulmaro-cmd") return "ulmaro";
  return name;
}

std::optional<fs::path> current_executable() {
  // The setting lets tests replace /proc/self/exe; without /proc the link cannot be read and
  // nothing is answered.
  if (supervisor_settings().executable) return *supervisor_settings().executable;
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::optional<fs::path> runtime_dir_for_executable(const fs::path& exe) {
  return first_dir(beside_executable(exe, "runtime"));
}

std::optional<fs::path> support_dir_for_executable(const fs::path& exe) {
  return first_dir(beside_executable(exe, "support"));
}

std::optional<fs::path> bundled_runtime_dir() {
  auto exe = current_executable();
  if (!exe) return std::nullopt;
  return runtime_dir_for_executable(*exe);
}

std::optional<fs::path> bundled_node_binary() {
  auto rt = bundled_runtime_dir();
  if (!rt) return std::nullopt;
  auto node = *rt / "node" / "bin" / "node";
  std::error_code ec;
  // is_regular_file follows links, so a link to the binary counts; a folder or a dangling link
  // does not.
  if (!fs::is_regular_file(node, ec)) return std::nullopt;
  return node;
}

std::optional<fs::path> bundled_support_dir() {
  if (auto exe = current_executable())
    if (auto d = support_dir_for_executable(*exe)) return d;
  auto own = corvel_config_dir() / "support";
  if (is_dir(own)) return own;
  return std::nullopt;
}

std::optional<fs::path> bundled_wecom_plugin_dir() {
  auto rt = bundled_runtime_dir();
  if (!rt) return std::nullopt;
  auto dir = *rt / "plugins" / kWecomPluginId;
  std::error_code ec;
  // A plugin folder counts only when it holds its manifest file.
  if (!fs::is_regular_file(dir / "openclaw.plugin.json", ec)) return std::nullopt;
  return dir;
}

std::string bundled_openclaw_version() {
  auto rt = bundled_runtime_dir();
  // Every failure answers "unknown": no runtime folder, no readable package.json, text that is not
  // a JSON object, or a "version" that is missing, not a string or empty.
  if (!rt) return "unknown";
  std::ifstream in(*rt / "openclaw" / "package.json", std::ios::binary);
  if (!in) return "unknown";
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = parse_json(ss.str());
  if (doc && doc->is_object()) {
    auto v = doc->find("version");
    if (v != doc->end() && v->is_string() && !v->get<std::string>().empty()) return v->get<std::string>();
  }
  return "unknown";
}

namespace {

// ---- The places a launcher may be, in the order find_openclaw_binary tries them; each probe logs
// how it found one ----

std::optional<fs::path> bundled_launcher() {
  auto rt = bundled_runtime_dir();
  if (!rt) return std::nullopt;
  auto shim = *rt / "bin" / "openclaw";
  // The shim in the runtime's bin wins whenever it exists.
  if (path_exists(shim)) {
    log::info(log::gateway_module, "Found bundled openclaw: {}", shim.string());
    return shim;
  }
  auto node = bundled_node_binary();
  auto script = *rt / "openclaw" / "openclaw.mjs";
  // Node plus the entry script without a shim is only logged: this probe still answers nothing, so
  // the search goes on to PATH.
  if (node && path_exists(script))
    log::info(log::gateway_module, "Found bundled Node.js + OpenClaw (no shim): {} {}", node->string(),
              script.string());
  return std::nullopt;
}

// Any entry that exists counts, as a shell lookup would find it; without PATH nothing is searched.
std::optional<fs::path> in_path() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  // Entries are tried in PATH order, so the first folder holding `openclaw` wins, as a shell
  // lookup would choose.
  for (const auto& dir : path_dirs(path)) {
    if (auto p = dir / "openclaw"; path_exists(p)) {
      log::info(log::gateway_module, "Found openclaw in PATH: {}", p.string());
      return p;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> via_shells() {
  // The non-login shells come early; login shells, which also read the user's profile, are tried
  // only as the last probe.
  for (const char* shell : {"sh", "bash", "zsh"}) {
    if (auto p = shell_lookup(shell, {"-c"})) {
      log::info(log::gateway_module, "Found openclaw via shell ({}): {}", shell, p->string());
      return p;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> at_fixed_places() {
  for (const char* fixed :
       {"/home/linuxbrew/.linuxbrew/bin/openclaw", "/opt/homebrew/bin/openclaw", "/usr/local/bin/openclaw",
        "/usr/bin/openclaw", "/usr/lib/node_modules/.bin/openclaw"}) {
    if (path_exists(fixed)) {
      log::info(log::gateway_module, "Found openclaw at: {}", fixed);
      return fs::path(fixed);
    }
  }
  return std::nullopt;
}

// The first line of the answer, when it names an existing path.
std::optional<fs::path> via_which() {
  auto r = run_tool("which", {"openclaw"});
  if (!r || !is_utf8(r->out)) return std::nullopt;
  // With no newline, find answers npos and substr takes the whole output. A trailing carriage
  // return is dropped before trimming.
  std::string first = r->out.substr(0, r->out.find('\n'));
  if (!first.empty() && first.back() == '\r') first.pop_back();
  first = trim_text(first);
  if (first.empty() || !path_exists(first)) return std::nullopt;
  log::info(log::gateway_module, "Found openclaw via {}: {}", "which", first);
  return fs::path(first);
}

// An empty HOME is taken as unset: it would make the Node managers' paths relative to the working
// directory.
std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME is rejected here, so every HOME-based probe below answers nothing for it.
  if (!home || !*home) return std::nullopt;
  return fs::path(home);
}

// The first installed version in a Node manager's folder under HOME that holds the launcher.
std::optional<fs::path> in_versions(const char* versions, const char* launcher, const char* line) {
  auto home = home_dir();
  // A missing versions folder ends the probe before any directory iteration is attempted.
  if (!home || !is_dir(*home / versions)) return std::nullopt;
  auto p = first_in_entries(*home / versions, launcher);
  // fmt::runtime is needed because the format text arrives as a parameter rather than a
  // compile-time literal.
  if (p) log::info(log::gateway_module, fmt::runtime(line), p->string());
  return p;
}

std::optional<fs::path> via_nvm() {
  return in_versions(".nvm/versions/node", "bin/openclaw", "Found openclaw via nvm: {}");
}

std::optional<fs::path> via_fnm_default() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  // The fnm default alias is checked before scanning fnm's installed versions in via_fnm.
  auto p = *home / ".local/share/fnm/aliases/default/bin/openclaw";
  if (!path_exists(p)) return std::nullopt;
  log::info(log::gateway_module, "Found openclaw via fnm default: {}", p.string());
  return p;
}

std::optional<fs::path> via_fnm() {
  return in_versions(".local/share/fnm/node-versions", "installation/bin/openclaw",
                     "Found openclaw via fnm: {}");
}

std::optional<fs::path> via_home_shims() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  // The manager shims are tried in this order, and the first path that exists wins.
  const std::pair<const char*, const char*> shims[] = {
      {".volta/bin/openclaw", "Found openclaw via Volta: {}"},
      {".asdf/shims/openclaw", "Found openclaw via asdf: {}"},
      {".npm-global/bin/openclaw", "Found openclaw via npm global: {}"}};
  for (const auto& [rel, line] : shims) {
    if (auto p = *home / rel; path_exists(p)) {
      log::info(log::gateway_module, fmt::runtime(line), p.string());
      return p;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> via_login_shells() {
  for (const char* shell : {"bash", "zsh"}) {
    if (auto p = shell_lookup(shell, {"-l", "-c"})) {
      log::info(log::gateway_module, "Found openclaw via login shell ({}): {}", shell, p->string());
      return p;
    }
  }
  return std::nullopt;
}

using LauncherProbe = std::optional<fs::path> (*)();
// The order here is the search order: find_openclaw_binary stops at the first probe that answers a
// path.
constexpr LauncherProbe kLauncherProbes[] = {
    bundled_launcher, in_path,         via_shells, at_fixed_places, via_which,
    via_nvm,          via_fnm_default, via_fnm,    via_home_shims,  via_login_shells,
};

}  // namespace

std::optional<fs::path> find_openclaw_binary() {
  // Each probe runs only when every earlier one found nothing, so the shell runs are skipped once
  // a cheaper probe succeeds.
  for (LauncherProbe probe : kLauncherProbes)
    if (auto found = probe()) return found;
  log::warn(log::gateway_module,
            "openclaw binary not found (searched PATH, homebrew, which, nvm, fnm, volta, asdf, npm-global, "
            "login shell)");
  return std::nullopt;
}

std::map<std::string, std::string> env_with_bin_dir(const fs::path& launcher) {
  std::map<std::string, std::string> env;
  // A launcher without a folder adds none: an empty entry would mean the working directory.
  if (!launcher.parent_path().empty()) {
    const char* path = std::getenv("PATH");
    // For /opt/x/bin/openclaw and PATH=/bin this gives "/opt/x/bin:/usr/bin:/usr/local/bin:/bin",
    // putting the launcher's own folder ahead of every inherited entry.
    env["PATH"] =
        fmt::format("{}:{}:{}", launcher.parent_path().string(), "/usr/bin:/usr/local/bin", path ? path : "");
  }
  // HOME falls back to the user's passwd entry, then to /tmp, so a child always receives a HOME.
  if (const char* home = std::getenv("HOME")) {
    env["HOME"] = home;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    env["HOME"] = pw->pw_dir;
  } else {
    env["HOME"] = "/tmp";
  }
  // NODE_PATH is passed on only when it is set; otherwise the key is left out of the map.
  if (const char* node_path = std::getenv("NODE_PATH")) env["NODE_PATH"] = node_path;
  return env;
}

bool process_is_alive(std::uint32_t pid) {
  // pid 0 is rejected before /proc is read.
  if (pid == 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat", std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  std::string stat = ss.str();
  // The command name in parentheses may itself contain ')'. For "42 (a) b) S 1" the last ')' is
  // found, and the state read after it is 'S'.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  auto state = stat.find_first_not_of(" \t\n\r\f\v", close + 1);
  // A line that ends at ')' still shows that the process exists, so it counts as alive.
  if (state == std::string::npos) return true;
  // Only a zombie counts as ended here; every other state, stopped included, counts as alive.
  return stat[state] != 'Z';
}

}  // namespace ulmaro
