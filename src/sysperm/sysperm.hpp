// System permissions: time-limited sudo rights for chosen command groups, granted through one elevated
// root script per operation, with an expiry timer, a per-user state file and grant log, the status
// and the audit view.
//
// Root scripts are generated text: nothing from outside (environment, page arguments) is ever placed
// in them unquoted. File contents travel as Base64 only, command paths come from a fixed table and
// every other line is constant. The generators are pure so their texts can be checked on their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace ulmaro {

// ---- Fixed places ----

// The elevation program every root script goes through.
inline const std::filesystem::path kPkexecPath = "/usr/bin/pkexec";

// System places this room reads or writes. Tests point them at their own folders; the application
// keeps these values, and only the command driver may replace `pkexec` (ULMARO_CMD_PKEXEC).
struct SysPermSettings {
  std::filesystem::path pkexec = kPkexecPath;
  std::filesystem::path sudoers_dir = "/etc/sudoers.d";
  std::filesystem::path unit_dir = "/etc/systemd/system";
  std::filesystem::path systemd_running = "/run/systemd/system";  // exists while systemd is PID 1
  std::filesystem::path proc_cgroup = "/proc/self/cgroup";
  std::filesystem::path auth_log = "/var/log/auth.log";
};
SysPermSettings& sysperm_settings();

// ---- Data files (per user, no elevation) ----

// The current grant as remembered in "sysperm-state.json".
struct StateFile {
  std::vector<std::string> scopes;  // accepted scope names as the caller gave them, duplicates kept
  bool allow_all = false;
  std::optional<std::int64_t> expires_at;  // seconds since 1970; none: never expires
  std::optional<std::int64_t> granted_at;
};

// $XDG_DATA_HOME/ulmaro (a blank value counts as unset; the value itself is used untrimmed), else
// $HOME/.local/share/ulmaro, else the relative ./ulmaro-data. Computed on every call; creates nothing.
std::filesystem::path app_data_dir();

// The state file's document, strictly: exactly one JSON object, valid UTF-8, no key twice, "scopes"
// a list of texts, "allow_all" a boolean, the two times integers or null/absent. Anything else is
// no state. The pure twin of read_state.
std::optional<StateFile> parse_state(std::string_view text);
// parse_state of the state file; a missing, unreadable or oversized file is no state.
std::optional<StateFile> read_state();

// The state file's text: keys scopes, allow_all, expires_at, granted_at in this order, two-space
// indentation, no final newline.
std::string state_text(const StateFile& state);
// Creates the data directory and replaces the state file whole (a unique temporary file, flushed to
// disk, renamed over it), so a kill or a second writer never leaves a partial file. Error texts:
// "创建目录失败 <dir>: <e>", "写临时文件失败: <e>", "落盘失败: <e>".
Result<void> write_state(const StateFile& state);
// Deletes the state file; every error, a missing file included, is ignored.
void remove_state();

// Appends "<time>\t<action>\t<details>\n" to "sysperm-grant.log" in one write and sends
// "<action> <details>" to the system log (logger -t ulmaro-sysperm -p auth.notice). Never fails.
void append_grant_log(std::string_view action, std::string_view details);

// Whether a sudo rule reads the name as one user: [A-Za-z_][A-Za-z0-9._-]{0,31} with an optional
// trailing "$", and not "ALL".
bool valid_account_name(std::string_view name);
// The login name of the account this process runs as (getpwuid(getuid())), when it is a valid
// account name. USER is never trusted for this; when it differs, a warning names both.
std::optional<std::string> account_name();
// account_name(), else "user". Never fails.
std::string current_username();

// Local date and time "%Y-%m-%d %H:%M:%S" of the seconds (TZ honoured); "@<seconds>" if the time
// cannot be broken down.
std::string fmt_ts(std::int64_t seconds);

// ---- Root scripts ----

// Runs the script text as root: `pkexec /bin/sh -c <script>`, blocking while the password dialog
// is open. Nothing on exit status 0; otherwise an error text that begins with "SYSPERM_NO_AGENT"
// (127), "SYSPERM_CANCELLED" (126) or "SYSPERM_FAILED" (anything else, -1 for a signal), followed by
// the exit status and the script's trimmed error and standard output (each captured up to 64 KiB).
Result<void> run_as_root(const std::string& script, const std::filesystem::path& pkexec = kPkexecPath);

// Where the scripts put things: the drop-in "<sudoers_dir>/ulmaro" and the expiry units
// "<unit_dir>/ulmaro-sysperm-expire.{service,timer}". Both folders are fixed places, never input.
struct RootPaths {
  std::filesystem::path sudoers_dir = "/etc/sudoers.d";
  std::filesystem::path unit_dir = "/etc/systemd/system";
  std::string drop_in() const;
  std::string service_unit() const;
  std::string timer_unit() const;
};
// The settings' folders.
RootPaths root_paths();

// The expiry service: a oneshot that deletes the drop-in.
std::string expiry_service_text(const RootPaths& paths);
// The expiry timer at `calendar` (an OnCalendar= value).
std::string expiry_timer_text(std::string_view calendar);
// The timer's calendar text for an expiry: the moment in UTC, "YYYY-MM-DD HH:MM:SS UTC", so the
// system's time zone never shifts it.
std::string expiry_calendar(std::int64_t expires_at);

// The installation script. It checks the new drop-in with visudo first (a rejected one ends with
// status 10 and "SUDOERS_SYNTAX_ERROR" on standard error, the old drop-in untouched); with an expiry
// it then installs and enables the expiry timer, ending with status 11 and "SYSPERM_TIMER_FAILED"
// when systemd refuses, again before the drop-in is replaced; without one it removes the timer of an
// earlier grant, which would otherwise delete the new drop-in later. Only then is the drop-in moved
// into place.
std::string install_script(const RootPaths& paths, std::string_view drop_in_content,
                           std::optional<std::int64_t> expires_at);
// The removal script: disables the timer and deletes the drop-in and both units; always exits 0.
std::string removal_script(const RootPaths& paths);

// install_script through run_as_root, with the settings' folders and pkexec.
Result<void> install_all(std::string_view drop_in_content, std::optional<std::int64_t> expires_at);
// removal_script through run_as_root.
Result<void> remove_all();
// Whether the drop-in exists. A sudoers folder this user may not search counts as present: the
// rule may well be there, and reporting it absent would discard the state of a live grant.
bool sudoers_exists();

// ---- Granting and revoking ----

// The commands a scope name allows, or nullptr for a name outside the table ("all" has none).
const std::vector<std::string_view>* scope_commands(std::string_view scope);
// Length of a duration in seconds; none for "forever"; 30 days for anything unknown.
std::optional<std::int64_t> duration_seconds(std::string_view duration);

// What a grant installs, worked out from the page's arguments.
struct GrantPlan {
  std::vector<std::string> scopes;    // accepted names, in order, duplicates kept
  std::vector<std::string> commands;  // their commands, sorted by byte, each once
  std::string scopes_text;            // "ALL" with allowAll, else the names joined by ","
};
// Nothing when no scope is accepted and allowAll is false.
std::optional<GrantPlan> plan_grant(const std::vector<std::string>& scopes, bool allow_all);
// "<user> ALL=(ALL) NOPASSWD: " and the commands joined by ", ", or "ALL" when there are none.
std::string rule_line(std::string_view user, const std::vector<std::string>& commands);
// The five-line drop-in: header, expiry line (`expiry_text`, or none for "不过期"), how to revoke,
// an empty line, the rule line.
std::string drop_in_text(std::optional<std::string_view> expiry_text, std::string_view rule);

struct SysPermStatus;
// Installs the drop-in (and timer) for the chosen groups and duration, logs GRANT or GRANT_FAILED,
// records the state after success and answers the status. Refused before any password dialog when
// no scope is accepted, when the account name is unusable, or when an expiring grant is asked for
// without systemd running.
Result<SysPermStatus> grant_sysperm(const std::vector<std::string>& scopes, std::string_view duration,
                                    bool allow_all);
// Removes the drop-in and timer, forgets the state, logs REVOKE or REVOKE_FAILED and answers the
// status. A failed removal whose drop-in is already gone still counts as done.
Result<SysPermStatus> revoke_sysperm();

// ---- Status ----

struct SysPermStatus {
  bool granted = false;
  bool installed = false;  // the drop-in existed when the query began
  std::vector<std::string> scopes;
  bool allow_all = false;
  std::optional<std::int64_t> expires_at;  // as read at the start of the query
  std::optional<std::int64_t> granted_at;
  std::string platform = "linux";
  std::string username;
  bool needs_grant = true;
  std::string message;
  bool can_prompt = true;
  std::string prompt_blocked_reason;
};
// The keys in the record's order.
void to_json(nlohmann::ordered_json& j, const SysPermStatus& s);

// How the drop-in and the state file are reconciled.
enum class StatusOutcome {
  Granted,        // the state explains the drop-in and has not ended
  ExpiryRemoval,  // the state's end is over while the drop-in is still there
  Remnant,        // a drop-in that no grant explains: "检测到残留授权配置，建议撤销"
  StaleState,     // a state without its drop-in: forgotten silently
  None,
};
StatusOutcome decide_status(bool installed, const std::optional<StateFile>& state, std::int64_t now);

// The digits right after the first "session-" in a cgroup line; empty when there are none.
std::string extract_session_id(std::string_view line);
struct PromptCheck {
  bool can_prompt = true;
  std::string reason;  // "" when the dialog can be shown
};
// Whether polkit can show its dialog, from `loginctl show-session <id> -p Type -p Remote -p Class`.
PromptCheck decide_prompt(std::string_view session_id, std::string_view loginctl_out);
// decide_prompt for this process's login session (from /proc/self/cgroup); can prompt when the
// session cannot be found out.
PromptCheck linux_session_can_prompt();

// Reconciles the drop-in with the state file and answers the status. An expired grant whose drop-in
// is still there is removed (this may show the password dialog) and logged as REVOKE_EXPIRED.
SysPermStatus get_sysperm_status();

// ---- Audit ----

struct AuditEntry {
  std::string time;     // as found in the source line
  std::string command;  // the sudo command, or the grant-log label and details
  std::string raw;      // the whole line
  std::string kind;     // "exec", "grant" or "revoke"
};
void to_json(nlohmann::ordered_json& j, const AuditEntry& e);

// The rows of the last `n` lines of a grant log's text (lines without a TAB give none).
std::vector<AuditEntry> grant_log_rows(std::string_view text, std::size_t n);
// At most `n` rows of sudo lines from journal or auth-log text, taken from the start.
std::vector<AuditEntry> parse_sudo_lines(std::string_view text, std::size_t n);
// Grant rows then sudo rows, sorted stably by time text, greatest first, cut to `n`.
std::vector<AuditEntry> merge_audit(std::vector<AuditEntry> grant_rows, std::vector<AuditEntry> sudo_rows,
                                    std::size_t n);

// The most rows one request gives.
inline constexpr std::uint64_t kMaxAuditRows = 500;
// The grant log and sudo's lines from the journal (since the grant, when there is one) or, failing
// that, from the auth log, newest first. `limit` defaults to 50 and is capped at kMaxAuditRows. Fails
// only when journalctl cannot be started: "读取 journalctl 失败: <e>".
Result<std::vector<AuditEntry>> get_sysperm_audit(std::optional<std::uint64_t> limit);

}  // namespace ulmaro
