// The per-version migration before a gateway start: the agents section of openclaw.json rebuilt
// from the agent folders at every start, and once per gateway version a schema patch of every
// agent database followed by the gateway's own "doctor --fix", tracked by marker files.
#include "gateway/supervisor/migration.hpp"

#include <signal.h>
#include <string.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace ulmaro {

namespace {

constexpr auto kDatabaseName = "openclaw-agent.sqlite";

fs::path database_of(const fs::path& agent_folder) { return agent_folder / "agent" / kDatabaseName; }

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

json entry_for(const std::string& name, const fs::path& home) {
  if (name == "main") return json::object();
  return {{"agentDir", lossy_utf8((home / "agents" / name / "agent").string())},
          {"name", name},
          {"workspace", lossy_utf8((home / "workspace" / name).string())}};
}

// The content is the version itself, without a line end; a failure leaves the version pending.
void write_doctor_marker(const fs::path& marker, const std::string& version) {
  if (auto w = write_file_atomic(marker, version, FileAccess::KeepMode, FinalLink::Never); !w)
    log::debug(log::gateway_module, "ensure_openclaw_upgrade: marker {} not written: {}", marker.string(),
               w.error());
}

// Every database under agents/, one after the other; nothing about their outcome is looked at.
void patch_agent_databases(const fs::path& node, const fs::path& home, const fs::path& package) {
  if (!gateway_schema_has_consumed_event_id(package)) {
    log::info(log::gateway_module,
              "ensure_openclaw_upgrade: schema patch skipped: this gateway's session_pending_inputs has no "
              "consumed_event_id");
    return;
  }
  std::error_code ec;
  fs::directory_iterator it(home / "agents", ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    fs::path db = database_of(it->path());
    if (!path_exists(db)) continue;
    // The path goes in as an argument of its own, never into the program text.
    ToolOptions options;
    as_gateway_child(options);
    auto r = run_tool(node.string(), {"-e", kDatabasePatchScript, lossy_utf8(db.string())}, options);
    if (r)
      log::debug(log::gateway_module, "ensure_openclaw_upgrade: patched {} ({})", db.string(),
                 exit_status_text(ChildExit{r->status, r->signal}));
  }
}

struct DoctorOutcome {
  bool ok = false;
  bool write_marker = false;
  std::string detail;
};

DoctorOutcome run_doctor_fix_blocking(const fs::path& node, const fs::path& script,
                                      const std::string& version) {
  SpawnOptions options;
  // It may ask nothing: without a terminal to read it takes no question's default, so it never
  // appends its shell completion to the user's start-up files. The one repair that asks and that a
  // first start needs, a gateway token when there is none, is asked for by name.
  options.in = ChildStdio::null();
  options.out = options.err = ChildStdio::inherit();
  // Even so its completion step rewrites a start-up file that already runs the gateway's completion
  // command. A shell other than bash or fish sends it to zsh's start-up folder, here ours, which
  // holds no such file; /bin/sh is also what it falls back to for anything it runs in a shell.
  options.env = {{"SHELL", "/bin/sh"}, {"ZDOTDIR", corvel_config_dir().string()}};
  as_gateway_child(options);
  auto pid = spawn_child(node.string(),
                         {"--stack-size=8192", script.string(), "doctor", "--fix", "--non-interactive",
                          "--generate-gateway-token"},
                         options);
  if (!pid) {
    log::warn(log::gateway_module, "ensure_openclaw_upgrade: doctor --fix spawn failed: {}", pid.error());
    return {false, false, pid.error()};
  }
  const auto& settings = supervisor_settings();
  const auto limit = settings.doctor_time_limit;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto state = try_wait_child(*pid);
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (!state) {
      log::warn(log::gateway_module, "ensure_openclaw_upgrade: doctor --fix wait failed: {}", state.error());
      return {false, false, state.error()};
    }
    if (auto& ended = *state) {
      if (ended->status == 0) {
        log::info(log::gateway_module, "ensure_openclaw_upgrade: doctor --fix completed in {} (openclaw {})",
                  format_elapsed(elapsed), version);
        return {true, true, ""};
      }
      auto how = exit_status_text(*ended);
      log::warn(log::gateway_module, "ensure_openclaw_upgrade: doctor --fix exit {} after {}", how,
                format_elapsed(elapsed));
      return {false, false, "doctor exited with " + how};
    }
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= limit) {
      // Our own child only: it was started here and has not been waited for yet, so its id is
      // still its session's group, which holds whatever it started.
      ::kill(-*pid, SIGKILL);
      (void)wait_child(*pid);
      log::warn(log::gateway_module,
                "ensure_openclaw_upgrade: doctor --fix 超过 {} 未完成，已放弃（openclaw 已记录的已知死锁）",
                format_elapsed(limit));
      return {false, true, fmt::format("timeout after {}s", limit.count())};
    }
    std::this_thread::sleep_for(settings.doctor_poll_interval);
  }
}

}  // namespace

const char* const kDatabasePatchScript =
    "let db;try{const{DatabaseSync}=require('node:sqlite');db=new DatabaseSync(process.argv[1]);"
    "db.exec('PRAGMA busy_timeout = 15000;');"
    "db.exec('ALTER TABLE session_pending_inputs ADD COLUMN consumed_event_id TEXT');}"
    "catch(e){const m=String(e&&e.message);if(!/duplicate column/i.test(m))console.log('skip: '+m);}"
    "finally{try{if(db)db.close();}catch(e){}}";

bool gateway_schema_has_consumed_event_id(const fs::path& package) {
  constexpr std::string_view table = "session_pending_inputs";
  constexpr std::uintmax_t max_file = 64u << 20;
  std::error_code ec;
  // No links followed: the package is read, never anything it points to.
  fs::recursive_directory_iterator it(package / "dist", fs::directory_options::none, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    auto ext = it->path().extension();
    if (ext != ".js" && ext != ".mjs" && ext != ".cjs") continue;
    if (it->file_size(entry_ec) > max_file || entry_ec) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto at = text.find(table); at != std::string::npos; at = text.find(table, at + table.size())) {
      // Only the table's own definition counts: "CREATE TABLE [IF NOT EXISTS] session_pending_inputs (".
      auto head = text.rfind("CREATE TABLE", at);
      if (head == std::string::npos || at - head > 40) continue;
      auto close = text.find(");", at);
      if (close == std::string::npos) continue;
      if (std::string_view(text).substr(at, close - at).find("consumed_event_id") != std::string_view::npos)
        return true;
    }
  }
  return false;
}

std::string format_elapsed(std::chrono::nanoseconds d) {
  struct Unit {
    std::int64_t ns;
    const char* name;
  };
  static constexpr Unit units[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "µs"}, {1, "ns"}};
  std::int64_t n = d.count() < 0 ? 0 : d.count();
  for (const auto& u : units) {
    if (n < u.ns && u.ns != 1) continue;
    std::string text = std::to_string(n / u.ns);
    if (std::int64_t rest = n % u.ns) {
      std::string frac = fmt::format("{:0{}}", rest, std::to_string(u.ns).size() - 1);
      while (frac.back() == '0') frac.pop_back();
      text += "." + frac;
    }
    return text + u.name;
  }
  return "0ns";
}

std::vector<AgentFolder> list_agent_folders(const fs::path& agents_dir) {
  std::vector<AgentFolder> out;
  std::error_code ec;
  fs::directory_iterator it(agents_dir, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec) || entry_ec) continue;
    std::string name = it->path().filename().string();
    if (!is_utf8(name)) continue;
    out.push_back({name, path_exists(database_of(it->path()))});
  }
  return out;
}

json rebuild_agent_entries(const std::vector<AgentFolder>& folders, const fs::path& home,
                           const json& stored) {
  json entries = json::object();
  std::map<std::string, const AgentFolder*> chosen;  // folded key → folder
  for (const auto& folder : folders) {
    std::string key = nfc_fold_key(folder.name);
    auto found = chosen.find(key);
    if (found != chosen.end()) {
      const AgentFolder& previous = *found->second;
      if (!folder.has_database || previous.has_database) {
        log::warn(log::gateway_module,
                  "ensure_openclaw_upgrade: 跳过重复 agent 目录 '{}'（与 '{}' 折叠后同 id）", folder.name,
                  previous.name);
        continue;
      }
      entries.erase(previous.name);
      log::info(log::gateway_module, "ensure_openclaw_upgrade: 重复目录替换 {} → {}", previous.name,
                folder.name);
    }
    chosen[key] = &folder;
    entries[folder.name] = entry_for(folder.name, home);
  }
  if (!entries.contains("main")) entries["main"] = json::object();

  // A per-agent model stored under an entry's key is the user's choice, not stale gateway state.
  if (stored.is_object()) {
    for (auto& [name, entry] : entries.items()) {
      auto old = stored.find(name);
      if (old != stored.end() && old->is_object() && old->contains("model")) entry["model"] = (*old)["model"];
    }
  }
  return entries;
}

bool normalize_agents_section(json& doc, const fs::path& home) {
  if (!doc.is_object() || !doc.contains("agents") || !doc["agents"].is_object()) return false;
  json& agents = doc["agents"];
  bool changed = false;
  if (!agents.contains("ownership")) {
    agents["ownership"] = "explicit";
    changed = true;
  }
  if (agents.contains("defaults") && agents["defaults"].is_object() &&
      !agents["defaults"].contains("systemAgent")) {
    agents["defaults"]["systemAgent"] = {{"agentId", "main"}};
    changed = true;
  }
  const json stored = agents.contains("entries") ? agents["entries"] : json();
  json rebuilt = rebuild_agent_entries(list_agent_folders(home / "agents"), home, stored);
  if (!stored.is_object() || stored != rebuilt) {
    agents.erase("list");
    agents["entries"] = std::move(rebuilt);
    changed = true;
  }
  return changed;
}

void emit_migration_done(const EventSink* events, const std::string& version, bool ok, std::string detail) {
  if (!events) return;
  events->event("gateway:migration-done", {{"detail", std::move(detail)}, {"ok", ok}, {"version", version}});
  log::info(log::gateway_module, "ensure_openclaw_upgrade: emitted gateway:migration-done ok={}", ok);
}

bool openclaw_migration_due() {
  const std::string version = bundled_openclaw_version();
  const fs::path config_dir = corvel_config_dir();
  return !path_exists(config_dir / ("doctor_" + version)) &&
         !path_exists(config_dir / ("install_migrated_" + version));
}

void ensure_openclaw_upgrade(const fs::path& node, const fs::path& script, const EventSink* events) {
  const fs::path home = openclaw_home();

  // A. Every start; an unreadable or unexpected file is left alone (edit_openclaw_json never
  // replaces a file it could not read or parse).
  auto outcome = edit_openclaw_json({.missing_as_empty = false, .atomic = true},
                                    [&](json& doc) { return normalize_agents_section(doc, home); });
  if (outcome.status == EditOutcome::Written || outcome.status == EditOutcome::WriteFailed)
    log::info(log::gateway_module,
              "ensure_openclaw_upgrade: normalized openclaw.json (ownership/systemAgent/entries)");

  // B. Once per gateway version.
  const std::string version = bundled_openclaw_version();
  const fs::path config_dir = corvel_config_dir();
  const fs::path doctor_marker = config_dir / ("doctor_" + version);
  if (path_exists(config_dir / ("install_migrated_" + version))) {
    log::info(log::gateway_module, "ensure_openclaw_upgrade: 安装阶段已迁移 openclaw {}，跳过 doctor",
              version);
    write_doctor_marker(doctor_marker, version);
    return;
  }
  if (path_exists(doctor_marker)) return;
  log::info(log::gateway_module, "ensure_openclaw_upgrade: runtime openclaw {} 首次启动，准备迁移", version);
  if (events) {
    // Sending only queues the event; it cannot fail here.
    events->event("gateway:migration-started", {{"version", version}});
    log::info(log::gateway_module, "ensure_openclaw_upgrade: emitted gateway:migration-started");
  } else {
    log::warn(log::gateway_module, "ensure_openclaw_upgrade: no AppHandle, 前端将看不到迁移遮罩");
  }

  // C. The schema patch of every agent database.
  patch_agent_databases(node, home, script.parent_path());

  // D. The gateway's own repair.
  auto doctor = run_doctor_fix_blocking(node, script, version);
  if (doctor.write_marker) write_doctor_marker(doctor_marker, version);
  emit_migration_done(events, version, doctor.ok, std::move(doctor.detail));
}

}  // namespace ulmaro
