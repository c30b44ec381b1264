// What a gateway left in its home that stops the next one, mended before a spawn: an agent database the
// gateway refuses at its start, and a lock of openclaw.json whose holder is gone.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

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
using nlohmann::json;

namespace ulmaro {

namespace {

constexpr std::string_view kDatabase = "openclaw-agent.sqlite";
// SQLite's files beside a database, moved with it.
constexpr std::string_view kSidecars[] = {"-wal", "-shm", "-journal"};
// A line a database; the gateway's lock file holds a few hundred bytes.
constexpr std::size_t kMaxOwnerOutput = 256u << 10;
constexpr std::size_t kMaxLockBytes = 64u << 10;
// Each database waits at most 5 s for a writer; the whole look is abandoned past this.
constexpr auto kOwnerLookLimit = std::chrono::seconds(60);

// The local time as a file name part: 20261217-091500.
std::string stamp_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local));
}

bool entry_exists(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// A name beside `name` in the folder that no entry has yet: name.<suffix>, else name.<suffix>-2, ...
std::string free_name(int dir, const std::string& name, const std::string& suffix) {
  std::string out = name + "." + suffix;
  for (int n = 2; entry_exists(dir, out); ++n) out = name + "." + suffix + "-" + std::to_string(n);
  return out;
}

// An agent folder's agent/ subfolder holding a database file, reached without following a link.
struct AgentDatabase {
  std::string agent;
  HeldFolder folder;
};

std::vector<AgentDatabase> agent_databases(const fs::path& agents) {
  std::vector<AgentDatabase> out;
  std::error_code ec;
  fs::directory_iterator it(agents, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    HeldFolder folder = open_folder_below(agents, {name, "agent"}, MissingFolder::Fail);
    struct stat st;
    if (!folder ||
        ::fstatat(folder.fd.get(), std::string(kDatabase).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    out.push_back({name, std::move(folder)});
  }
  return out;
}

// Moves the database and its sidecars aside within their folder, the database last: a kill midway leaves
// it in place for the next start. The database's new name, or why not.
Result<std::string> set_aside(const AgentDatabase& db, const std::string& suffix) {
  const int dir = db.folder.fd.get();
  const std::string main(kDatabase);
  std::string moved;
  for (std::string_view sidecar : kSidecars) {
    const std::string name = main + std::string(sidecar);
    if (!entry_exists(dir, name)) continue;
    if (::renameat(dir, name.c_str(), dir, free_name(dir, name, suffix).c_str()) != 0)
      return error(name + ": " + sys_error(errno));
  }
  moved = free_name(dir, main, suffix);
  if (::renameat(dir, main.c_str(), dir, moved.c_str()) != 0) return error(main + ": " + sys_error(errno));
  return moved;
}

}  // namespace

// The gateway's own first look at an agent database at its start (readExistingAgentSchemaMeta): the
// schema_meta table's "primary" row. One line for each path given: "owned", "unowned <tables>" or
// "unreadable <why>". It only reads, through a connection that may write: SQLite opens a database in WAL
// mode without its -shm file only so; a path that names no file makes none. The paths are arguments,
// never part of the program.
const char* const kAgentDatabaseOwnerScript =
    "const{DatabaseSync}=require('node:sqlite');"
    "for(const p of process.argv.slice(1)){let d,r;"
    "try{if(!require('fs').lstatSync(p).isFile())throw new Error('not a file');"
    "d=new DatabaseSync(p);d.exec('PRAGMA busy_timeout = 5000;');"
    "const m=d.prepare(\"SELECT name FROM sqlite_master WHERE type = 'table' AND name = "
    "'schema_meta'\").get()"
    "&&d.prepare(\"SELECT role, schema_version, agent_id FROM schema_meta WHERE meta_key = "
    "'primary'\").get();"
    "r=m?'owned':'unowned '+d.prepare(\"SELECT count(*) AS n FROM sqlite_master WHERE type = "
    "'table'\").get().n;}"
    "catch(e){r='unreadable '+String(e&&e.message).replace(/\\s+/g,' ');}"
    "finally{try{if(d)d.close();}catch(e){}}console.log(r);}";

void set_aside_unusable_agent_databases(const fs::path& node) {
  const fs::path agents = openclaw_home() / "agents";
  std::vector<AgentDatabase> found = agent_databases(agents);
  if (found.empty()) return;
  std::vector<std::string> args{"-e", kAgentDatabaseOwnerScript};
  for (const auto& db : found) args.push_back((agents / db.agent / "agent" / kDatabase).string());
  ToolOptions options;
  options.time_limit = kOwnerLookLimit;
  options.max_capture = kMaxOwnerOutput;
  as_gateway_child(options);
  auto r = run_tool(node.string(), args, options);
  if (!r || !r->success()) {
    log::warn(log::gateway_module, "agent databases not looked at: {}",
              !r             ? r.error()
              : r->timed_out ? "no answer in time"
                             : exit_status_text(*r));
    return;
  }
  std::vector<std::string> answers;
  for (std::string_view rest = r->out; !rest.empty();) {
    const auto end = rest.find('\n');
    answers.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  const std::string suffix = "no-schema-" + stamp_now();
  for (std::size_t i = 0; i < found.size() && i < answers.size(); ++i) {
    const std::string& answer = answers[i];
    const fs::path path = agents / found[i].agent / "agent" / kDatabase;
    if (answer.starts_with("unreadable"))
      log::info(log::gateway_module, "agent database {} left as it is: {}", path.string(), answer);
    if (!answer.starts_with("unowned ")) continue;
    auto moved = set_aside(found[i], suffix);
    if (!moved) {
      log::warn(log::gateway_module, "agent database {} without schema ownership could not be set aside: {}",
                path.string(), moved.error());
      continue;
    }
    log::warn(log::gateway_module,
              "agent database {} has no schema ownership metadata ({} tables), which the gateway refuses at "
              "its start: kept beside it as {}",
              path.string(), answer.substr(8), *moved);
  }
}

void remove_stale_config_lock() {
  const fs::path home = openclaw_home();
  const std::string lock = openclaw_json_path().filename().string() + ".lock";
  // Made by a gateway while it takes a dead holder's lock over, a second or so; while it stands no
  // gateway takes the lock at all.
  const std::string guard = lock + ".reclaim";
  Fd dir(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  const fs::path at = fs::path("/proc/self/fd") / std::to_string(dir.get());
  FileBytes held = read_file(at / lock, kMaxLockBytes, FinalLink::Never);
  if (!held.missing) {
    if (held.err != 0) return;
    // {"pid", "createdAt", "starttime"} (the holder's start tick), then a line of blanks that is its token.
    json payload = json::parse(held.bytes, nullptr, false);
    const auto member = [&](const char* key) -> const json* {
      if (!payload.is_object()) return nullptr;
      auto it = payload.find(key);
      return it == payload.end() ? nullptr : &*it;
    };
    const json* pid = member("pid");
    const json* start = member("starttime");
    if (!pid || !pid->is_number_unsigned() || pid->get<std::uint64_t>() == 0 ||
        pid->get<std::uint64_t>() > static_cast<std::uint64_t>(INT32_MAX))
      return;
    const auto holder = running_process(static_cast<pid_t>(pid->get<std::uint64_t>()));
    const bool same_process =
        holder && (!start || !start->is_number_unsigned() || start->get<std::uint64_t>() == holder->start);
    if (same_process) return;
    if (::unlinkat(dir.get(), lock.c_str(), 0) != 0) {
      log::warn(log::gateway_module, "the lock {} whose holder (pid {}) no longer runs not removed: {}",
                (home / lock).string(), pid->dump(), sys_error(errno));
      return;
    }
    log::warn(log::gateway_module, "removed the lock {} whose holder (pid {}) no longer runs",
              (home / lock).string(), pid->dump());
  }
  // Only an empty folder, never a link: rmdir takes nothing else.
  if (::unlinkat(dir.get(), guard.c_str(), AT_REMOVEDIR) == 0)
    log::warn(log::gateway_module, "removed {}, left by a holder of the lock that no longer runs",
              (home / guard).string());
}

}  // namespace ulmaro
