// Gateway supervision: finding, starting and stopping the gateway, clean-ups and repairs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_sink.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "base/result.hpp"

namespace ulmaro {

struct StopTarget;  // stopping.hpp

// ---- Runtime folder and gateway location (plain lookups, nothing cached) ----

// "runtime" beside the executable, else <exe dir>/../lib/<installation name>/runtime; absent when neither is
// a folder.
std::optional<std::filesystem::path> bundled_runtime_dir();
// node/bin/node under the runtime folder, when it is a regular file.
std::optional<std::filesystem::path> bundled_node_binary();
// "support" beside the executable, under lib/<installation name>, or in the configuration directory.
std::optional<std::filesystem::path> bundled_support_dir();
// plugins/<WeCom plugin id> under the runtime folder, when it holds the plugin's manifest.
std::optional<std::filesystem::path> bundled_wecom_plugin_dir();
// The "version" of openclaw/package.json in the runtime folder, else "unknown".
std::string bundled_openclaw_version();
// An `openclaw` launcher: the runtime's, then PATH, shells, the usual Node installation places.
std::optional<std::filesystem::path> find_openclaw_binary();
// PATH (launcher folder first), HOME and NODE_PATH for a gateway command-line child; set on top of
// the inherited environment.
std::map<std::string, std::string> env_with_bin_dir(const std::filesystem::path& launcher);
// True when the process exists and is not a zombie.
bool process_is_alive(std::uint32_t pid);
// copy_dir_recursive (folder copy, first system error stops it) lives with the other file helpers
// in base/files.hpp, included here for the callers of this interface.

// The resolved path of the running executable (supervisor_settings().executable when set).
std::optional<std::filesystem::path> current_executable();
// The runtime and support folders worked out from a given executable path.
// The folder under lib/ that holds an executable's runtime and support folders: its file name,
// except that the headless driver shares the application's ("ulmaro").
std::string installation_name(const std::filesystem::path& exe);
std::optional<std::filesystem::path> runtime_dir_for_executable(const std::filesystem::path& exe);
std::optional<std::filesystem::path> support_dir_for_executable(const std::filesystem::path& exe);

// ---- Gateway start and stop (best-effort: outcomes are reported only through log lines) ----

// The gateway process a start leaves its caller to wait for: one it spawned, or one of the runtime's
// it found running without listening yet (restarting itself in its own process, or just started by
// another process of ours), which it neither stopped nor replaced.
struct StartedGateway {
  pid_t pid = 0;
  bool spawned = true;
};
// Makes sure the runtime folder's gateway listens on 127.0.0.1:18789, starting it (with the
// configuration fix-ups and the one-time migration) when needed. Blocks the calling thread.
// Concurrent calls run one after the other. The migration's events go to `events`. Answers the gateway
// process the caller follows while it starts (see StartedGateway); nothing when it kept the gateway
// listening or started none.
std::optional<StartedGateway> ensure_gateway_running(const EventSink& events);
// The reason the gateway started last gave for not coming up ("Gateway failed to start: …", "…
// refusing to report the gateway ready", its command line's "[openclaw] Reason: …"), read from what it
// appended to gateway.log since its spawn;
// nothing before the spawn or while it gave none. Kept once found.
std::optional<std::string> gateway_start_refusal();
// The last refusal line (and the validation lines under it) in a piece of gateway output.
std::optional<std::string> gateway_refusal_in_log(std::string_view log);
// ensure_gateway_running records each start through these: before the migration, at the spawn, and
// the spawned process once it runs; or, instead of all three, a gateway of the runtime it found
// running without listening and waits for (its refusals are read from the log as of now).
void note_gateway_migration_start();
void note_gateway_spawn();
void note_gateway_pid(pid_t pid);
void note_gateway_found_starting(pid_t pid);
// The process of the last start when it refused to come up (it may still be on its way out): never
// one to wait for.
std::optional<pid_t> refused_gateway_pid();
// A start that found the runtime's gateway already listening: the last start's refusal no longer
// says anything about the gateway that runs.
void forget_gateway_refusal();
// What a start is given, as one text: openclaw.json, the runtime folder and its version, the runtime's
// WeCom plugin. It differs once any of them changed (a save, an edit by hand, an update).
std::string gateway_start_inputs();
// The runtime's WeCom plugin as a start hands it to the gateway: its folder and the time its manifest
// last changed; "" without one.
std::string wecom_plugin_stamp();
// wecom_plugin_stamp() at this process's last spawn of the gateway; nothing before one.
std::optional<std::string> spawned_wecom_plugin_stamp();
// For a change the running gateway cannot take in place (a plugin it was started without): stops it
// with stop_gateway_process and waits, as a start does, for the port to close. Whether it closed; the
// next connect starts the gateway on the configuration as it is then.
bool stop_gateway_for_restart();
// The refusal of the last start when it is final and the configuration and runtime it was given are
// unchanged (a start now would be refused for the same reason); nothing otherwise.
std::optional<std::string> refused_again();
// Whether a start with the same inputs may succeed after a refusal: every refusal but an invalid
// configuration (a port or lock still held by an instance that is ending, a doctor's database lease, a
// start the gateway asks to be made again).
bool refusal_passes(std::string_view reason);
// Whether a refusal says that what the gateway read changed while it started (a save during its start):
// a start made at once reads it whole, and is not refused for it again.
bool refusal_asks_start_now(std::string_view reason);
// For a refusal that names what holds the gateway back (a program listening on the port, a process
// by its id): whether that holder is still there. Nothing when the refusal names none.
std::optional<bool> refusal_holder_present(std::string_view reason);
// Whether something accepts a connection on 127.0.0.1 at the gateway port.
bool gateway_port_accepts();
// Whether the gateway on `port` of 127.0.0.1 answers its health check (GET /healthz: 200) within
// `limit`.
bool gateway_answers_health(std::chrono::milliseconds limit, std::uint16_t port);
// Which process listens on the gateway port, as a text that names that process and no other, before
// or after a reboot (the boot's id, its id and start tick); nothing when none or lsof cannot tell. A
// restart of the gateway in its own process keeps it.
std::optional<std::string> gateway_process_identity();
// Whether the process listening on the gateway port runs from the runtime folder (true without a
// runtime folder or without lsof).
bool gateway_is_bundled();
// Stops whatever listens on the gateway port, or else whatever holds a socket on it, or else every
// gateway started from an entry script; ends every gateway child first. Each is stopped cleanly
// (SIGTERM, up to stop_grace for its end, then SIGKILL).
void stop_gateway_process();
// The runtime's gateway listening on the port, found hung by a connect (it took the connection and
// opened no WebSocket within the limit): stopped as stop_gateway_process stops one. Whether there was
// one; a listener that is not the runtime's gateway is never signalled.
bool stop_hung_gateway();
// Stops one process the way a hung gateway is stopped (SIGTERM, continued when a signal stopped it,
// up to stop_grace for its end, SIGKILL): a gateway a connect started, found stopped while it started.
void stop_hung_process(const StopTarget& target);
// Whether a stop of every gateway spares the runtime's own gateway: the one listening on the port (and
// the processes in its line: a launcher that started it, what it started), or while nothing listens, one
// running without listening yet (restarting itself, or started by another process of ours).
enum class KeepGateway { None, Runtime };
// Stops cleanly every gateway process (found by both command-line patterns, a gateway's own command
// line only) except this process and what `keep` spares (a listener only while it answers its health
// check; never one stopped by a signal), and ends the gateway children other processes left behind.
void kill_legacy_gateway_processes(KeepGateway keep);
// Removes a separately installed gateway: the global npm package, per-user units, unit files.
void cleanup_legacy_gateway();

// ---- Gateway command-line children (the doctor, the database patch, CLI calls; never the gateway
// itself, which outlives the application) ----

// Makes the child the leader of a session of its own and marks it, through a variable of its
// environment that its descendants inherit, as started by this process: end_gateway_children
// finds it and everything it started, also after this process was killed.
void as_gateway_child(ToolOptions& options);
void as_gateway_child(SpawnOptions& options);
// Whose children end_gateway_children ends: this process's, those other processes (a killed
// earlier run) left behind, or both.
enum class GatewayChildren { Own, Others, All };
// SIGTERM to every marked process of this user that `which` selects, with its process group when
// it leads one, then SIGKILL to those still running after stop_grace. Answers how many were found.
int end_gateway_children(GatewayChildren which);

// ---- Configuration fix-ups and the per-version migration, run in this order right before the
// gateway is spawned; each reports only through log lines (and the migration's events) ----

// Removes the legacy "exec-approvals.json" and gives the gateway's command tool full access unless
// openclaw.json already says otherwise (tools.exec.mode or tools.exec.security).
void ensure_exec_full_access();
// Keeps the gateway local: gateway.bind "loopback" (its "auto" listens on every interface where it
// sees no desktop), and with token authentication its OpenAI-compatible HTTP endpoint on (off unless
// configured; chat_with_agent and the page's chat go through it) unless openclaw.json says otherwise.
void ensure_gateway_local_access();
// Fills in missing compaction defaults under agents.defaults, sets "maxTokens" of every provider
// model to 98304 and drops a "contextWindow" that is not a positive number (the gateway refuses
// the whole file for it; without the key it takes its own default).
void ensure_compaction_defaults();
// Keeps the plugin keys the gateway needs offline: the runtime's WeCom plugin loaded and trusted
// (its load path repaired after a move, dropped when the runtime has no plugin), and provider plugins
// it cannot load off (disable_unloadable_provider_plugins).
void ensure_plugin_entries();
// Every agent database (agents/<id>/agent/openclaw-agent.sqlite, no link followed) whose schema_meta
// table has no "primary" row, as `node`'s SQLite reads it: the gateway refuses to start with one (a
// database it left empty, no tables at all). Each is moved aside within its folder with its SQLite
// sidecars, named "<file>.no-schema-<local date-time>", and logged; one that cannot be read stays.
void set_aside_unusable_agent_databases(const std::filesystem::path& node);
// The program that looks: one line for each database path given after it, "owned", "unowned <tables>"
// or "unreadable <why>".
extern const char* const kAgentDatabaseOwnerScript;
// The gateway's lock of openclaw.json ("openclaw.json.lock", holding its holder's pid and start tick)
// removed when that holder no longer runs, and then the empty "openclaw.json.lock.reclaim" folder a
// holder's takeover leaves when it is killed, which makes the gateway wait out every later write
// ("file lock timeout"). A link or anything else in their place, and a lock of a process that runs,
// stay.
void remove_stale_config_lock();
// Rebuilds the agents section of openclaw.json from the agent folders (every call); once per
// gateway version, patches every agent database through `node` and runs "doctor --fix" of
// `script`, announcing both through "gateway:migration-started" / "gateway:migration-done" when
// `events` is given. Blocks for as long as the doctor runs (at most the doctor time limit).
void ensure_openclaw_upgrade(const std::filesystem::path& node, const std::filesystem::path& script,
                             const EventSink* events);
// Whether this runtime's gateway version still waits for its once-per-version migration (no marker of
// a doctor run or of an install-time migration): a gateway already running then has to start again.
bool openclaw_migration_due();
// Sends "gateway:migration-done" {"detail","ok","version"} and logs it; nothing without `events`.
void emit_migration_done(const EventSink* events, const std::string& version, bool ok, std::string detail);

// Fixed values of gateway supervision. Tests point them elsewhere so that in-process runs never
// touch the real port, system folders or wait for seconds; the application keeps the defaults.
struct SupervisorSettings {
  std::uint16_t port = 18789;
  std::chrono::milliseconds stop_probe_interval{500};
  int stop_probe_count = 10;
  // How long a process stopped with SIGTERM is given to end before SIGKILL: an idle gateway ends in
  // a few seconds; one still draining its work is not waited for any longer.
  std::chrono::milliseconds stop_grace{10000};
  // How long the runtime's gateway found listening at start-up has to answer its health check to be
  // kept: a running one answers in milliseconds, while it starts as well.
  std::chrono::milliseconds health_time_limit{5000};
  std::filesystem::path setsid = "/usr/bin/setsid";
  std::vector<std::filesystem::path> system_unit_files{"/etc/systemd/system/openclaw.service",
                                                       "/lib/systemd/system/openclaw.service"};
  std::optional<std::filesystem::path> executable;  // else /proc/self/exe
  // "doctor --fix" of the migration: abandoned (killed) once it has run this long; polled this often.
  std::chrono::seconds doctor_time_limit{180};
  std::chrono::milliseconds doctor_poll_interval{200};
  // Where end_gateway_children looks for processes; tests outside a private pid namespace point it
  // at an empty folder so that no sweep can reach another test's processes.
  std::filesystem::path proc = "/proc";
};
SupervisorSettings& supervisor_settings();

// ---- Start-up clean-ups; each reports only through log lines ----

// SIGTERM to every other process named "corvel", then kill_legacy_gateway_processes() sparing the
// runtime's gateway listening on the port while it answers its health check, then the children of
// this process id's earlier image.
void ensure_single_instance();
// Rewrites installation paths of the former name in the configuration directory's openclaw.json to
// /usr/lib/<installation name>/, keeping the previous text in openclaw.json.before-path-fix.
void fix_legacy_install_paths();

// ---- A bot's agent deleted (agents.delete leaves the agent's own folder to us) ----

// Before agents.delete: the agent is noted in <config dir>/agent_deletions.json and as under way in this
// process. The gateway finishes a deletion even when the application dies before its answer, and leaves
// the agent's folder, which the next start's migration (normalize of agents.entries) would make an agent
// again.
void note_agent_deletion(const std::string& id);
// After the request: no longer under way; the note goes when the gateway answered (a deletion that got
// no answer stays noted for finish_interrupted_agent_deletions).
void end_agent_deletion(const std::string& id, bool answered);
// The agent's folders (workspace/<id>, agents/<id>) removed, a link in their place taken away and never
// followed; each logged as `who`'s. How many went.
int remove_agent_folders(const std::string& id, std::string_view who);
// At every start, before the fix-ups and the migration: each noted agent no deletion of this process has
// under way, that the roster of openclaw.json no longer holds, loses its folders and its note; one the
// roster still holds stays noted (the gateway may not be done with it yet).
void finish_interrupted_agent_deletions();

// ---- The leftover system unit of the former name ----

inline const std::filesystem::path kLegacyUnitPath = "/etc/systemd/system/corvel.service";
// True when the unit file's metadata can be read (links followed).
bool detect_legacy_systemd_unit(const std::filesystem::path& unit = kLegacyUnitPath);
// The root script that stops, disables and moves the leftover unit aside.
std::string legacy_unit_removal_script();
// "没有需要清理的残留" without the unit; else runs the removal script through `run_as_root` (the
// permissions room's, which sits above this one) and answers "已清理" or its error text unchanged.
// The unit's path is a parameter for tests only.
Result<std::string> cleanup_legacy_systemd_unit(
    const std::function<Result<void>(const std::string& script)>& run_as_root,
    const std::filesystem::path& unit = kLegacyUnitPath);

// ---- Repair scripts and diagnostics ----

// The program and arguments that run one repair script.
struct Launcher {
  std::string program;
  std::vector<std::string> args;
};
// "bash <support>/<script>.sh" for a known repair id whose script is a regular file; else nothing.
std::optional<Launcher> support_script_path(const std::filesystem::path& support_dir, std::string_view id);
// {"actions": ids with a script, "available": support folder found, "dir": its path or null,
// "terminal": whether a terminal emulator to open them in is installed}.
nlohmann::json get_support_status();
// Opens the repair's script in the first terminal emulator that starts; the success text, or an
// error text (also when no terminal starts: the script is then not run).
Result<std::string> run_support_fix(std::string_view action);

// ---- Machine identity and device name ----

// Where the system keeps the identifiers; tests point them elsewhere.
struct MachineIdentitySources {
  std::filesystem::path dmi_product_uuid = "/sys/class/dmi/id/product_uuid";
  std::vector<std::filesystem::path> machine_id_files{"/etc/machine-id", "/var/lib/dbus/machine-id"};
  std::filesystem::path hostname_file = "/etc/hostname";
};
// The first usable of: DMI product UUID (placeholders skipped), the machine-id files, "device_id"
// of device.json, a new random UUID stored there. Never fails; nothing cached.
std::string machine_hash(const MachineIdentitySources& sources = {});
std::string get_machine_hash(const MachineIdentitySources& sources = {});
// Stores `id` as "device_id" in device.json, keeping its other keys.
void persist_device_id(const std::string& id);
// The host name from the hostname file, else the "hostname" program, else "Unknown Device".
std::string get_device_name(const MachineIdentitySources& sources = {});

}  // namespace ulmaro
